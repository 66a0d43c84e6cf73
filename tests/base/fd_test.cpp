// The descriptor owner and the whole reads and writes on a descriptor.

#include "base/fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "temp_dir.hpp"

namespace mh::base {
namespace {

// fcntl with F_GETFD returns -1 once the number is closed, so it tells open from closed without
// reading or writing.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// Both pipe ends are owned by UniqueFd; if pipe2 fails, both stay empty.
struct Pipe {
  Pipe() {
    int ends[2];
    // O_CLOEXEC keeps the ends from passing into any child the test program starts.
    if (::pipe2(ends, O_CLOEXEC) == 0) {
      read_end.reset(ends[0]);
      write_end.reset(ends[1]);
    }
  }
  UniqueFd read_end;
  UniqueFd write_end;
};

TEST(UniqueFd, ClosesItsDescriptorWhenDropped) {
  int raw = -1;
  {
    Pipe pipe;
    raw = pipe.read_end.get();
    ASSERT_TRUE(is_open(raw));
  }
  // The owner's destructor closed the number at the end of the scope, so fcntl now fails.
  EXPECT_FALSE(is_open(raw));
}

TEST(UniqueFd, MovingHandsOverOwnershipWithoutClosing) {
  Pipe pipe;
  const int raw = pipe.read_end.get();
  UniqueFd moved(std::move(pipe.read_end));
  // A moved-from owner tests false, and the descriptor stays open because only ownership moved.
  EXPECT_FALSE(pipe.read_end);
  EXPECT_EQ(moved.get(), raw);
  EXPECT_TRUE(is_open(raw));

  UniqueFd assigned;
  // Move assignment into an empty owner closes nothing either.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.get(), raw);
  EXPECT_TRUE(is_open(raw));
}

TEST(UniqueFd, AssigningClosesTheDescriptorHeldBefore) {
  Pipe first;
  Pipe second;
  const int old = first.read_end.get();
  // Assigning over an owner that holds a descriptor closes the old one, so it does not leak.
  first.read_end = std::move(second.read_end);
  EXPECT_FALSE(is_open(old));
  EXPECT_TRUE(is_open(first.read_end.get()));
}

TEST(UniqueFd, ReleaseGivesUpOwnership) {
  int raw = -1;
  {
    Pipe pipe;
    // release hands back the raw number and empties the owner, so the scope's end closes nothing
    // and the test closes it itself.
    raw = pipe.read_end.release();
    EXPECT_FALSE(pipe.read_end);
  }
  EXPECT_TRUE(is_open(raw));
  ::close(raw);
}

TEST(UniqueFd, CloseReportsAndLeavesNothingToCloseAgain) {
  Pipe pipe;
  const int raw = pipe.read_end.get();
  // close reports success and empties the owner.
  EXPECT_TRUE(pipe.read_end.close());
  EXPECT_FALSE(pipe.read_end);
  EXPECT_FALSE(is_open(raw));
  EXPECT_TRUE(pipe.read_end.close());  // nothing held: nothing to report
}

TEST(WriteAll, WritesMoreThanOnePipeBufferWhileTheReaderDrains) {
  Pipe pipe;
  const std::string sent(1 << 20, 'x');  // a pipe takes 64 KiB at once: many short writes
  std::string received;
  // The reader runs on its own thread because the writer blocks once the pipe is full; with the
  // sent size as its limit, read_all reads to end of file, and value_or("") turns a failure into
  // an empty string the comparison rejects.
  std::thread reader([&] { received = read_all(pipe.read_end.get(), sent.size()).value_or(""); });
  ASSERT_TRUE(write_all(pipe.write_end.get(), sent));
  // Closing the write end gives the reader its end of file, so read_all returns and join can
  // finish.
  pipe.write_end.reset();
  reader.join();
  EXPECT_EQ(received, sent);
}

TEST(WriteAll, ASocketWithoutItsPeerFailsWithEpipeInsteadOfASignal) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  // Only one end is kept; the other is closed at once, so the socket has no peer.
  UniqueFd mine(ends[0]);
  ::close(ends[1]);
  // Were SIGPIPE raised, the test program would end here.
  auto written = write_all(mine.get(), "hello");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::broken_pipe);
}

TEST(WriteAll, AClosedDescriptorIsAnError) {
  // -1 is never a valid descriptor, so the write fails with EBADF.
  EXPECT_EQ(write_all(-1, "x").error(), std::errc::bad_file_descriptor);
}

TEST(ReadAll, ReadsToTheEndUpToTheLimit) {
  Pipe pipe;
  ASSERT_TRUE(write_all(pipe.write_end.get(), "twelve bytes"));
  pipe.write_end.reset();
  // Exactly 12 bytes with a limit of 12: reaching the limit at end of file is still a success.
  EXPECT_EQ(read_all(pipe.read_end.get(), 12).value_or("failed"), "twelve bytes");
}

TEST(ReadAll, MoreThanTheLimitIsTooLarge) {
  Pipe pipe;
  ASSERT_TRUE(write_all(pipe.write_end.get(), "thirteen byte"));
  pipe.write_end.reset();
  // "thirteen byte" is 13 bytes, one over the limit, so read_all fails with file_too_large rather
  // than returning a cut-off string.
  auto read = read_all(pipe.read_end.get(), 12);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), std::errc::file_too_large);
}

TEST(ReadExact, FillsTheBufferAcrossSeveralWrites) {
  Pipe pipe;
  // The two pieces arrive 20 ms apart, so a single read returns only "abc" and read_exact must
  // keep reading until all six bytes are in.
  std::thread writer([&] {
    (void)write_all(pipe.write_end.get(), "abc");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)write_all(pipe.write_end.get(), "def");
  });
  char buffer[6] = {};
  ASSERT_TRUE(read_exact(pipe.read_end.get(), buffer, sizeof buffer));
  writer.join();
  EXPECT_EQ(std::string(buffer, sizeof buffer), "abcdef");
}

TEST(ReadExact, AnEarlyEndIsAnError) {
  Pipe pipe;
  ASSERT_TRUE(write_all(pipe.write_end.get(), "ab"));
  pipe.write_end.reset();
  char buffer[3] = {};
  auto read = read_exact(pipe.read_end.get(), buffer, sizeof buffer);
  ASSERT_FALSE(read);
  // Two bytes then end of file for a three-byte buffer: the short read is the error
  // no_message_available, not a partial success.
  EXPECT_EQ(read.error(), std::errc::no_message_available);
}

// folder/           the folder the opens start from
//   a.txt           a regular file
//   sub/b.txt       a file further down
//   file-link    -> a.txt
//   dir-link     -> sub
// outside.txt       beside the folder
struct BeneathCase {
  // Label shown through SCOPED_TRACE when the case fails.
  const char* name;
  const char* relative;
  const char* content;  // null: refused
  std::errc error;      // when refused
};

using OpenBeneath = std::expected<UniqueFd, std::error_code> (*)(int, const std::filesystem::path&,
                                                                 int, unsigned);

// The parameter is the open function itself, so both ways run the same cases; the constructor
// builds the layout drawn above in a fresh temporary folder.
class Beneath : public ::testing::TestWithParam<OpenBeneath> {
 protected:
  Beneath() {
    std::filesystem::create_directories(dir_ / "folder/sub");
    testing::write_file(dir_ / "folder/a.txt", "a");
    testing::write_file(dir_ / "folder/sub/b.txt", "b");
    testing::write_file(dir_ / "outside.txt", "outside");
    std::filesystem::create_symlink("a.txt", dir_ / "folder/file-link");
    std::filesystem::create_symlink("sub", dir_ / "folder/dir-link");
    // Opened with O_DIRECTORY so it can serve as the starting descriptor for the relative opens.
    folder_.reset(::open((dir_ / "folder").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  testing::TempDir dir_;
  UniqueFd folder_;
};

TEST_P(Beneath, OpensRealFilesBelowTheFolderOnly) {
  // Both links are refused with ELOOP even though their targets lie inside the folder. Dot-dot
  // that comes back inside and absolute paths are refused like an escape, with EXDEV.
  const BeneathCase cases[] = {
      {"file", "a.txt", "a", {}},
      {"file further down", "sub/b.txt", "b", {}},
      {"dot", "./sub/./b.txt", "b", {}},
      {"missing", "none.txt", nullptr, std::errc::no_such_file_or_directory},
      {"below a file", "a.txt/x", nullptr, std::errc::not_a_directory},
      {"link to a file", "file-link", nullptr, std::errc::too_many_symbolic_link_levels},
      {"through a folder link", "dir-link/b.txt", nullptr,
       std::errc::too_many_symbolic_link_levels},
      {"out with dot-dot", "../outside.txt", nullptr, std::errc::cross_device_link},
      {"dot-dot back in", "sub/../a.txt", nullptr, std::errc::cross_device_link},
      {"absolute", "/etc/hostname", nullptr, std::errc::cross_device_link},
  };
  for (const BeneathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Mode 0666 is passed although no case creates a file.
    auto fd = GetParam()(folder_.get(), c.relative, O_RDONLY, 0666);
    ASSERT_EQ(fd.has_value(), c.content != nullptr) << fd.error().message();
    if (c.content) {
      EXPECT_EQ(read_all(fd->get(), 64).value_or("failed"), c.content);
      // Every descriptor these functions return must carry close-on-exec.
      EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
    } else {
      EXPECT_EQ(fd.error(), c.error);
    }
  }
}

// Runs the cases against open_beneath and open_beneath_by_walk; the name generator labels index 0
// "kernel" and the other "walk" in the test names.
INSTANTIATE_TEST_SUITE_P(Ways, Beneath, ::testing::Values(&open_beneath, &open_beneath_by_walk),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "kernel" : "walk");
                         });

// The reader is opened before the rename, so it still refers to the old file once the name points
// at the new one.
TEST(RenameBeneath, ReplacesAFileAReaderHoldsOpenAndTheReaderKeepsTheOldContent) {
  testing::TempDir dir;
  testing::write_file(dir / "state.json", "old content");
  auto folder = open_directory(dir.path());
  ASSERT_TRUE(folder) << folder.error().message();
  auto reader = open_beneath(folder->get(), "state.json", O_RDONLY);
  ASSERT_TRUE(reader);
  // O_EXCL makes sure the sibling is a new file and not one already there.
  auto sibling = open_beneath(folder->get(), "state.json-part.Ab3xYz", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(sibling);
  ASSERT_TRUE(write_all(sibling->get(), "new content"));
  // The sibling is flushed and closed before the rename, so the name only ever points at complete
  // content.
  ASSERT_TRUE(sync(sibling->get()));
  ASSERT_TRUE(sibling->close());

  ASSERT_TRUE(rename_beneath(folder->get(), "state.json-part.Ab3xYz", "state.json"));
  // The held descriptor still reads the replaced file's content.
  EXPECT_EQ(read_all(reader->get(), 64).value_or("failed"), "old content");
  EXPECT_EQ(testing::read_file(dir / "state.json"), "new content");
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json-part.Ab3xYz"));
}

TEST(RenameBeneath, ALinkAtTheTargetIsReplacedItselfNeverFollowed) {
  testing::TempDir dir;
  testing::write_file(dir / "elsewhere.txt", "kept");
  std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "target");
  testing::write_file(dir / "sibling", "new");
  auto folder = open_directory(dir.path());
  ASSERT_TRUE(folder);
  ASSERT_TRUE(rename_beneath(folder->get(), "sibling", "target"));
  // The link itself is replaced by the regular file, and elsewhere.txt keeps its content because
  // the rename did not follow the link.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "target"));
  EXPECT_EQ(testing::read_file(dir / "target"), "new");
  EXPECT_EQ(testing::read_file(dir / "elsewhere.txt"), "kept");
}

TEST(RemoveBeneath, RemovesALinkItselfAndRefusesAFolder) {
  testing::TempDir dir;
  testing::write_file(dir / "elsewhere.txt", "kept");
  std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "link");
  std::filesystem::create_directories(dir / "folder");
  auto folder = open_directory(dir.path());
  ASSERT_TRUE(folder);
  ASSERT_TRUE(remove_beneath(folder->get(), "link"));
  // symlink_status is checked because exists on the plain path would follow the link to
  // elsewhere.txt, which remains.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "link")));
  EXPECT_EQ(testing::read_file(dir / "elsewhere.txt"), "kept");
  // remove_beneath refuses a folder and leaves it in place.
  EXPECT_FALSE(remove_beneath(folder->get(), "folder"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST(OpenDirectory, AFileIsNotAFolder) {
  testing::TempDir dir;
  testing::write_file(dir / "file.txt", "x");
  // open_directory on a regular file fails with ENOTDIR.
  auto opened = open_directory(dir / "file.txt");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), std::errc::not_a_directory);
}

TEST(LastError, CarriesErrno) {
  // last_error turns the current errno into an error_code, so ENOENT compares equal to
  // no_such_file_or_directory.
  errno = ENOENT;
  EXPECT_EQ(last_error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace mh::base
