// Starting a program with CreateProcessW: its command line quoted by the
// Windows rules, its environment the launcher's, and of the launcher's handles
// only its standard streams inherited, named one by one in a handle list.
#include "platform/process.hpp"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/command_line.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/process.hpp"
#include "platform/win32/text.hpp"

namespace mh::platform {
namespace {

using win32::UniqueHandle;

std::error_code windows_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// The handles of the processes started here, by process id, from the start
// until their wait: a process id is not reused while a handle to it is open.
class StartedProcesses {
 public:
  void add(DWORD pid, UniqueHandle process) {
    std::lock_guard hold(lock_);
    handles_[pid] = std::move(process);
  }
  UniqueHandle take(DWORD pid) {
    std::lock_guard hold(lock_);
    auto found = handles_.find(pid);
    if (found == handles_.end()) return {};
    UniqueHandle process = std::move(found->second);
    handles_.erase(found);
    return process;
  }

 private:
  std::mutex lock_;
  std::map<DWORD, UniqueHandle> handles_;
};

StartedProcesses& started_processes() {
  // Never destroyed: a watcher thread may still wait when the process ends.
  static auto* const table = new StartedProcesses();
  return *table;
}

// Inheritable copies of the launcher's standard handles, for the child alone;
// the launcher's own handles stay as they are.
class StandardHandles {
 public:
  StandardHandles() {
    for (std::size_t i = 0; i < 3; ++i) {
      const HANDLE own = ::GetStdHandle(kWhich[i]);
      if (own == nullptr || own == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      if (::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                            DUPLICATE_SAME_ACCESS)) {
        copies_[i].reset(copy);
        list_.push_back(copy);
      }
    }
  }
  HANDLE at(std::size_t i) const { return copies_[i] ? copies_[i].get() : nullptr; }
  std::vector<HANDLE>& list() { return list_; }

 private:
  static constexpr DWORD kWhich[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  UniqueHandle copies_[3];
  std::vector<HANDLE> list_;
};

// A process-attribute list naming the only handles the child inherits.
class HandleListAttribute {
 public:
  explicit HandleListAttribute(std::vector<HANDLE>& handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = ::GetLastError();
      return;
    }
    list_ = list;
    if (!::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = ::GetLastError();
    }
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;
  ~HandleListAttribute() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }
  DWORD error() const { return error_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

// The job of the processes that end with the launcher. Its one handle is never
// closed here: the system closes it when the launcher's process ends, however
// it ends, and the job then ends every process in it.
HANDLE launcher_job() {
  static const HANDLE job = [] {
    UniqueHandle created(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!created || !::SetInformationJobObject(created.get(), JobObjectExtendedLimitInformation,
                                               &limits, sizeof limits)) {
      return HANDLE{nullptr};
    }
    return created.release();
  }();
  return job;
}

// The ids of the processes in the job now.
std::vector<DWORD> job_processes(HANDLE job) {
  std::vector<char> storage;
  for (std::size_t room = 64;; room *= 4) {
    storage.assign(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + room * sizeof(ULONG_PTR), 0);
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
    list->NumberOfAssignedProcesses = static_cast<DWORD>(room);
    const BOOL listed = ::QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                                    static_cast<DWORD>(storage.size()), nullptr);
    if (!listed && ::GetLastError() != ERROR_MORE_DATA) return {};
    if (listed && list->NumberOfProcessIdsInList == list->NumberOfAssignedProcesses) {
      std::vector<DWORD> ids;
      for (DWORD k = 0; k < list->NumberOfProcessIdsInList; ++k) {
        ids.push_back(static_cast<DWORD>(list->ProcessIdList[k]));
      }
      return ids;
    }
    if (room > 65'536) return {};
  }
}

DWORD active_processes(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
    return 0;
  }
  return accounting.ActiveProcesses;
}

// Posts WM_CLOSE to every top-level window of the processes `ids`.
void ask_windows_to_close(const std::vector<DWORD>& ids) {
  ::EnumWindows(
      [](HWND window, LPARAM raw) -> BOOL {
        const auto& wanted = *reinterpret_cast<const std::vector<DWORD>*>(raw);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (std::ranges::find(wanted, owner) != wanted.end()) {
          ::PostMessageW(window, WM_CLOSE, 0, 0);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&ids));
}

// Starts the request's program; with `job`, inside it before it runs a single
// instruction (so that whatever it starts is in the job too).
std::expected<int, std::error_code> start(const ProcessRequest& request, HANDLE job) {
  const std::wstring program = request.program.native();
  std::vector<std::wstring> arguments;
  arguments.reserve(request.args.size());
  for (const std::string& argument : request.args) {
    auto wide = win32::widen(argument);
    if (!wide) return std::unexpected(windows_error(ERROR_NO_UNICODE_TRANSLATION));
    arguments.push_back(std::move(*wide));
  }
  auto line = win32::command_line(program, arguments);
  if (!line) return std::unexpected(windows_error(ERROR_INVALID_PARAMETER));

  StandardHandles standard;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  std::unique_ptr<HandleListAttribute> attribute;
  const bool inherit = !standard.list().empty();
  if (inherit) {
    attribute = std::make_unique<HandleListAttribute>(standard.list());
    if (attribute->error() != ERROR_SUCCESS) {
      return std::unexpected(windows_error(attribute->error()));
    }
    startup.lpAttributeList = attribute->get();
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = standard.at(0);
    startup.StartupInfo.hStdOutput = standard.at(1);
    startup.StartupInfo.hStdError = standard.at(2);
  }
  const std::wstring folder = request.working_folder.native();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, inherit ? TRUE : FALSE,
                        EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT |
                            (job != nullptr ? CREATE_SUSPENDED : 0),
                        nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo,
                        &started)) {
    return std::unexpected(win32::last_error());
  }
  UniqueHandle thread(started.hThread);
  UniqueHandle process(started.hProcess);
  if (job != nullptr) {
    if (!::AssignProcessToJobObject(job, process.get())) {
      const std::error_code error = win32::last_error();
      ::TerminateProcess(process.get(), 1);
      return std::unexpected(error);
    }
    ::ResumeThread(thread.get());
  }
  started_processes().add(started.dwProcessId, std::move(process));
  return static_cast<int>(started.dwProcessId);
}

}  // namespace

std::expected<int, std::error_code> start_process(const ProcessRequest& request) {
  return start(request, nullptr);
}

namespace win32 {

std::expected<int, std::error_code> start_process_ending_with_launcher(
    const ProcessRequest& request) {
  const HANDLE job = launcher_job();
  if (job == nullptr) return std::unexpected(windows_error(ERROR_INVALID_HANDLE));
  return start(request, job);
}

void close_processes_ending_with_launcher(std::chrono::milliseconds grace) {
  const HANDLE job = launcher_job();
  if (job == nullptr) return;
  const std::vector<DWORD> ids = job_processes(job);
  if (ids.empty()) return;
  ask_windows_to_close(ids);
  const auto give_up = std::chrono::steady_clock::now() + grace;
  while (active_processes(job) > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (active_processes(job) > 0) ::TerminateJobObject(job, 1);
}

}  // namespace win32

std::optional<int> wait_for_exit(int pid) {
  UniqueHandle process = started_processes().take(static_cast<DWORD>(pid));
  if (!process) {
    process.reset(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                static_cast<DWORD>(pid)));
  }
  if (!process || ::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return std::nullopt;
  // An exception code (0xC0000005) reads as a negative number, as it does on Windows.
  return static_cast<int>(code);
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    return win32::error_text(static_cast<DWORD>(error.value()));
  }
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

}  // namespace mh::platform
