#pragma once
// The owner of one open file descriptor, and the current errno as an error code.

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace corvane::reconciler {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

inline std::error_code last_os_error() { return {errno, std::system_category()}; }

}  // namespace corvane::reconciler
