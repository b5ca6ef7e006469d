#include "rotating_writer.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace corvane::relay {

namespace {

// A rotation number: decimal digits only, as the writer itself names them (no sign, no spaces).
bool parse_number(std::string_view text, std::uint64_t& number) {
  if (text.empty() || text.size() > 19) return false;
  number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Service logs carry what the services print, secrets too: the owner's alone.
constexpr mode_t kLogMode = 0600;

// mkdir -p; the folders it makes (the engine's data folder among them, when it was removed) are
// the owner's alone, as the engine makes them.
void make_directories(const std::string& directory) {
  std::string prefix;
  std::size_t position = 0;
  while (position != std::string::npos) {
    position = directory.find('/', position + 1);
    prefix = directory.substr(0, position);
    if (!prefix.empty()) ::mkdir(prefix.c_str(), 0700);
  }
}

// A log found with a wider mode (made by an older engine) is narrowed to the owner's read and
// write bits; fd is the writer's own.
void narrow(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777 & ~kLogMode) != 0) {
    [[maybe_unused]] const int ignored = ::fchmod(fd, info.st_mode & kLogMode);
  }
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

RotatingWriter::RotatingWriter(std::string path, std::uint64_t max_bytes, std::uint64_t max_files)
    : path_(std::move(path)), max_bytes_(max_bytes), max_files_(max_files) {
  const auto slash = path_.rfind('/');
  directory_ = slash == std::string::npos ? "." : (slash == 0 ? "/" : path_.substr(0, slash));
  file_name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  make_directories(directory_);
  open_active();
  scan_rotations();
}

RotatingWriter::~RotatingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void RotatingWriter::open_active() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, kLogMode);
  count_ = 0;
  if (fd_ < 0) return;
  narrow(fd_);
  struct stat info {};
  if (::fstat(fd_, &info) == 0) count_ = static_cast<std::uint64_t>(info.st_size);
}

void RotatingWriter::scan_rotations() {
  rotations_.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(directory_.c_str()), ::closedir);
  if (!folder) return;
  const std::string prefix = file_name_ + ".";
  while (const dirent* entry = ::readdir(folder.get())) {
    const std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    std::uint64_t number = 0;
    if (!parse_number(name.substr(prefix.size()), number)) continue;
    rotations_.insert(number);
    // Rotated logs of an older engine are narrowed too; a link is left alone.
    struct stat info {};
    if (::fstatat(::dirfd(folder.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        (info.st_mode & 07777 & ~kLogMode) != 0) {
      [[maybe_unused]] const int ignored =
          ::fchmodat(::dirfd(folder.get()), entry->d_name, info.st_mode & kLogMode, 0);
    }
  }
}

std::string RotatingWriter::rotated_name(std::uint64_t number) const { return path_ + "." + std::to_string(number); }

int RotatingWriter::append(std::string_view bytes) {
  if (fd_ < 0) return 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // A write cut short (a full disk) would leave a torn line for the next write to continue:
      // what did get in is taken back, so the file keeps only whole lines.
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      if (done > 0 && end >= static_cast<off_t>(done)) {
        [[maybe_unused]] const int ignored = ::ftruncate(fd_, end - static_cast<off_t>(done));
      }
      return error;
    }
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

int RotatingWriter::write(std::string_view bytes) {
  while (count_ + bytes.size() > max_bytes_) {
    const std::uint64_t room = count_ < max_bytes_ ? max_bytes_ - count_ : 0;
    if (int error = append(bytes.substr(0, room)); error != 0) return error;
    bytes.remove_prefix(room);
    if (int error = rotate(); error != 0) return error;
  }
  if (int error = append(bytes); error != 0) return error;
  count_ += bytes.size();
  return 0;
}

int RotatingWriter::rotate() {
  struct stat info {};
  if (::stat(directory_.c_str(), &info) != 0) {
    make_directories(directory_);
    scan_rotations();
  }
  if (fd_ < 0 || !exists(path_)) open_active();
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    // The run of numbers from 1 up moves up by one, the highest first; the first gap ends it.
    std::uint64_t end = 1;
    while (rotations_.count(end) != 0) ++end;
    for (std::uint64_t number = end; number > 1; --number) {
      if (::rename(rotated_name(number - 1).c_str(), rotated_name(number).c_str()) != 0) return errno;
      rotations_.erase(number - 1);
      rotations_.insert(number);
    }
    if (::rename(path_.c_str(), rotated_name(1).c_str()) != 0) return errno;
    rotations_.insert(1);
  }
  open_active();
  count_ = 0;

  int delete_error = 0;
  std::vector<std::uint64_t> ascending(rotations_.begin(), rotations_.end());
  for (std::size_t index = ascending.size(); index-- > 0;) {
    if (index < max_files_) break;
    if (::unlink(rotated_name(ascending[index]).c_str()) != 0 && errno != ENOENT && delete_error == 0) {
      delete_error = errno;
    }
    rotations_.erase(ascending[index]);
  }
  return delete_error;
}

}  // namespace corvane::relay
