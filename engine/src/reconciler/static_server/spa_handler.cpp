/*
 * Answers a path from the content folder and falls back step by step: the named file, the
 * directory's index page, the top-level page, then 404. Entries are opened directly in the
 * coroutine, while their bytes are read on the blocking pool. A failed read moves on to the next
 * step instead of producing an error answer.
 */
#include "reconciler/static_server/spa_handler.hpp"

#include <unistd.h>

#include <cerrno>

#include "reconciler/static_server/content_types.hpp"
#include "runtime/run_blocking.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler::static_server {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

// Compares whole segments: "a/../b" and "a/.." match, "a..b/c" does not.
bool has_parent_segment(std::string_view relative) {
  while (true) {
    const std::size_t slash = relative.find('/');
    if (relative.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    relative.remove_prefix(slash + 1);
  }
}

std::optional<std::string> read_file(int fd) {
  std::string bytes;
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // End of file. An empty file gives an empty string, which differs from the empty optional of a
    // failed read.
    if (n == 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> SpaHandler::read(ContentRoot::Entry entry) const {
  // The closure shares ownership of the descriptor, which therefore stays open until its last
  // holder is gone.
  auto file = std::make_shared<base::UniqueFd>(std::move(entry.fd));
  auto read_it = [file] { return read_file(file->get()); };
  std::optional<std::string> bytes;
  try {
    bytes = co_await runtime::run_blocking(*blocking_pool_, std::move(read_it));
  } catch (...) {
    // A read whose blocking task is lost counts as failed.
  }
  co_return bytes;
}

// An HTML page below the content, as valid UTF-8 text.
boost::asio::awaitable<std::optional<std::string>> SpaHandler::read_page(std::string relative) const {
  ContentRoot::Entry entry = root_->open_entry(relative);
  if (entry.kind != ContentRoot::Kind::File) co_return std::nullopt;
  std::optional<std::string> text = co_await read(std::move(entry));
  if (!text || !base::is_valid_utf8(*text)) co_return std::nullopt;
  co_return text;
}

boost::asio::awaitable<http::Response> SpaHandler::operator()(http::Request& request) const {
  std::string_view relative = request.path;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);

  // A path with a ".." segment is not looked up at all and gets the top-level page.
  if (!has_parent_segment(relative)) {
    ContentRoot::Entry entry = root_->open_entry(relative);
    if (entry.kind == ContentRoot::Kind::File) {
      std::optional<std::string> bytes = co_await read(std::move(entry));
      if (bytes) {
        // File bytes are sent without the UTF-8 check that pages go through.
        co_return http::Response::text(200, std::string(content_type_for_path(request.path)), std::move(*bytes));
      }
    } else if (entry.kind == ContentRoot::Kind::Directory) {
      std::string index(relative);
      // Both "docs" and "docs/" become "docs/index.html", and an empty path becomes "index.html"
      // without a leading slash.
      if (!index.empty() && index.back() != '/') index += '/';
      index += "index.html";
      std::optional<std::string> page = co_await read_page(std::move(index));
      if (page) co_return http::Response::text(200, std::string(kHtml), std::move(*page));
    }
  }

  // Also reached when a file or directory page above could not be read. The page is sent with 200,
  // not 404, even though the path itself named nothing.
  std::optional<std::string> root_page = co_await read_page("index.html");
  if (root_page) co_return http::Response::text(200, std::string(kHtml), std::move(*root_page));
  co_return http::Response::text(404, "text/plain; charset=utf-8", "Not found");
}

}  // namespace corvane::reconciler::static_server
