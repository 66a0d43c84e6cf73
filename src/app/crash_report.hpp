#pragma once
// The parts of the crash report that do not depend on the system: its frame,
// a text built without allocating, and the text of an uncaught exception. The
// Linux signal handlers and the Windows exception filter both build on them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace mh::app {

inline constexpr std::string_view kReportHead = "Morven Hald Launcher başlatılamadı.\n\n";
inline constexpr std::string_view kReportTail =
    "\n\n             Bu dosyayı sunucu yöneticisine iletin.\n";

// A short text in a fixed buffer, cut at its size: usable after a fault or
// inside a signal handler, where nothing may allocate.
class FaultText {
 public:
  void append(std::string_view text) {
    const std::size_t n = std::min(text.size(), buffer_.size() - size_);
    std::memcpy(buffer_.data() + size_, text.data(), n);
    size_ += n;
  }
  void append_hex(std::uintptr_t value) {
    std::array<char, 2 + 2 * sizeof(value)> digits{};
    std::size_t i = digits.size();
    do {
      digits[--i] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    digits[--i] = 'x';
    digits[--i] = '0';
    append(std::string_view(digits.data() + i, digits.size() - i));
  }
  std::string_view view() const { return {buffer_.data(), size_}; }

 private:
  std::array<char, 256> buffer_{};
  std::size_t size_ = 0;
};

// What the terminate handler reports: the type of the exception in flight and
// its what(), or that there was none.
std::string terminate_message();

}  // namespace mh::app
