#include "reconciler/reconciler/log_tail_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler::reconciler {

namespace {

class LastLines {
 public:
  explicit LastLines(std::size_t limit) : limit_(limit) {}

  // `terminated`: the line ended at a "\n", so a "\r" before it belongs to the line end.
  void add(std::string_view raw, bool terminated = true) {
    if (limit_ == 0) return;
    if (terminated && !raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    if (lines_.size() == limit_) lines_.pop_front();
    lines_.push_back(base::to_utf8_lossy(raw));
  }

  std::deque<std::string> take() { return std::move(lines_); }

 private:
  std::size_t limit_;
  std::deque<std::string> lines_;
};

}  // namespace

Result<std::optional<std::deque<std::string>>> read_last_lines(const std::filesystem::path& path, std::size_t limit) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return std::nullopt;
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(CorvaneError::io(errno));

  LastLines tail(limit);
  std::string partial;
  std::array<char, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(CorvaneError::io(errno));
    }
    if (got == 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
    for (std::size_t end = chunk.find('\n'); end != std::string_view::npos; end = chunk.find('\n')) {
      if (partial.empty()) {
        tail.add(chunk.substr(0, end));
      } else {
        partial.append(chunk.substr(0, end));
        tail.add(partial);
        partial.clear();
      }
      chunk.remove_prefix(end + 1);
    }
    // A line that is not going to be kept needs no copy; only the count of lines matters then.
    if (limit > 0) partial.append(chunk);
  }
  if (!partial.empty()) tail.add(partial, false);
  return tail.take();
}

}  // namespace corvane::reconciler::reconciler
