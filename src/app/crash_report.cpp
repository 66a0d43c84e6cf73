// The crash report's texts, the same on every platform.

#include "app/crash_report.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "app/panic.hpp"

namespace mh::app {
namespace {

// __cxa_demangle returns a malloc'd buffer, which std::free releases. On a nonzero status or a
// null buffer, the mangled name is returned unchanged.
std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

// Meant for a terminate handler, where current_exception is the exception in flight.
std::string terminate_message() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return "terminate called without an active exception";
  const std::type_info* type = abi::__cxa_current_exception_type();
  std::string head =
      "uncaught exception of type " + (type ? demangled(type->name()) : std::string("unknown"));
  try {
    // Rethrowing into this local try recovers what() for std::exception types. Any other type
    // yields the head alone.
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    return head + ":\n" + error.what();
  } catch (...) {
  }
  return head;
}

std::string crash_report_text(std::string_view message) {
  std::string text;
  // Reserving the summed size makes a single allocation.
  text.reserve(kReportHead.size() + message.size() + kReportTail.size());
  text.append(kReportHead).append(message).append(kReportTail);
  return text;
}

std::string panic_message(std::string_view text, const std::source_location& where) {
  std::string message = "panicked at ";
  message.append(where.file_name())
      .append(":")
      .append(std::to_string(where.line()))
      .append(":")
      .append(std::to_string(where.column()));
  if (!text.empty()) message.append(":\n").append(text);
  return message;
}

}  // namespace mh::app
