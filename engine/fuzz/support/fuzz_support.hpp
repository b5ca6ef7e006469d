#pragma once
// What the harnesses share: a failure that stops the fuzzer with a text, a private folder under the
// system's temporary one, and a reader that takes a harness's parameters from the front of its input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace corvane::fuzz {

[[noreturn]] inline void fail(const char* harness, const std::string& what) {
  std::fprintf(stderr, "%s: %.4000s\n", harness, what.c_str());
  std::abort();
}

// A fresh folder of this process, removed with its content when the object goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) fail("fuzz", "cannot create a temporary folder");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Takes bytes off the front of the input; past its end every read gives zero.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  std::string_view bytes(std::size_t count) {
    const std::size_t n = count < size_ - offset_ ? count : size_ - offset_;
    std::string_view out(reinterpret_cast<const char*>(data_) + offset_, n);
    offset_ += n;
    return out;
  }
  std::string_view rest() { return bytes(size_ - offset_); }
  bool empty() const { return offset_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
};

}  // namespace corvane::fuzz
