#include "reconciler/static_server/directory_service.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include <tl/expected.hpp>

#include "http/byte_range.hpp"
#include "http/content_coding.hpp"
#include "http/http_date.hpp"
#include "http/percent_decode.hpp"
#include "reconciler/static_server/content_types.hpp"
#include "base/utf8.hpp"

namespace corvane::reconciler::static_server {

namespace {

using http::Response;

// The request path as plain segments joined by "/", or nothing when it may not name a file:
// not decodable, not UTF-8, or holding "..", a NUL or a backslash. Empty and "." segments drop out.
std::optional<std::string> relative_path(std::string_view request_path) {
  std::optional<std::string> decoded = http::percent_decode(request_path);
  if (!decoded || !base::is_valid_utf8(*decoded)) return std::nullopt;
  std::string relative;
  std::string_view rest = *decoded;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || segment == ".") continue;
    if (segment == ".." || segment.find('\0') != std::string_view::npos ||
        segment.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
    if (!relative.empty()) relative += '/';
    relative += segment;
  }
  return relative;
}

std::string_view sibling_suffix(http::ContentCoding coding) {
  return coding == http::ContentCoding::Gzip ? ".gz" : ".br";
}

// The redirect target: the path as the client sent it, mount prefix included, plus "/". Leading
// slashes collapse to one so that the Location can never name another host.
std::string directory_location(const http::Request& request) {
  std::string_view path = request.original_path();
  while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.remove_prefix(1);
  std::string location(path);
  location += '/';
  if (request.query) location.append("?").append(*request.query);
  return location;
}

std::optional<std::string> read_whole(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

// The file a request names, by its path below the root.
struct NamedFile {
  std::string relative;
  ContentRoot::Entry entry;
};

// Either the file the request names (a directory's index.html), or the answer that stands for it:
// a redirect to the "/" form of a directory, or 404.
tl::expected<NamedFile, Response> resolve_entry(const ContentRoot& root, const http::Request& request) {
  std::optional<std::string> relative = relative_path(request.path);
  if (!relative) return tl::unexpected(Response::empty(404));
  ContentRoot::Entry entry = root.open_entry(*relative);
  if (entry.kind == ContentRoot::Kind::Directory) {
    if (!request.path.ends_with('/')) {
      Response redirect = Response::empty(307);
      redirect.headers.add("Location", directory_location(request));
      return tl::unexpected(std::move(redirect));
    }
    *relative = relative->empty() ? std::string("index.html") : *relative + "/index.html";
    entry = root.open_entry(*relative);
  }
  if (entry.kind != ContentRoot::Kind::File) return tl::unexpected(Response::empty(404));
  return NamedFile{std::move(*relative), std::move(entry)};
}

// Serves the first precompressed sibling of the file the client accepts, in its order of preference.
void pick_encoding(const ContentRoot& root, const http::Request& request, NamedFile& file, Response& response) {
  for (const http::ContentCoding coding : http::accepted_codings(request.headers.get("Accept-Encoding"))) {
    ContentRoot::Entry sibling = root.open_entry(file.relative + std::string(sibling_suffix(coding)));
    if (sibling.kind != ContentRoot::Kind::File) continue;
    file.entry = std::move(sibling);
    response.headers.add("Content-Encoding", std::string(http::coding_name(coding)));
    break;
  }
  // Siblings exist for some codings only, so the answer depends on Accept-Encoding either way.
  if (response.headers.contains("Content-Encoding")) response.headers.add("Vary", "accept-encoding");
}

// The answer the date conditions give instead of the file (412, 304), if any.
std::optional<Response> check_conditions(const http::Request& request, std::int64_t modified, Response& response) {
  if (auto since = request.headers.get("If-Unmodified-Since")) {
    if (auto date = http::parse_http_date(*since); date && modified > *date) return Response::empty(412);
  }
  if (auto since = request.headers.get("If-Modified-Since"); since && !request.headers.contains("If-None-Match")) {
    if (auto date = http::parse_http_date(*since); date && modified <= *date) {
      response.status = 304;
      response.headers.remove("Content-Type");
      response.headers.remove("Content-Encoding");
      return std::move(response);
    }
  }
  return std::nullopt;
}

// The bytes of the file to send.
struct Span {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};

// The part of the file a Range asks for (206), the whole file when it asks for none or the client's
// copy is stale, or the 416 that refuses it.
tl::expected<Span, Response> apply_range(const http::Request& request, std::string_view last_modified,
                                         std::uint64_t size, Response& response) {
  std::optional<std::string_view> range = request.headers.get("Range");
  if (auto if_range = request.headers.get("If-Range"); range && if_range && *if_range != last_modified) {
    range.reset();  // the client's copy is stale: it gets the whole file
  }
  const http::ByteRange wanted = http::parse_byte_range(range, size);
  switch (wanted.kind) {
    case http::ByteRange::Kind::Ignored:
      break;
    case http::ByteRange::Kind::Multiple: {
      Response refused = Response::text(416, "text/plain; charset=utf-8", "Cannot serve multipart range requests");
      refused.headers.add("Content-Range", "bytes */" + std::to_string(size));
      return tl::unexpected(std::move(refused));
    }
    case http::ByteRange::Kind::Unsatisfiable: {
      Response refused = Response::empty(416);
      refused.headers.add("Content-Range", "bytes */" + std::to_string(size));
      return tl::unexpected(std::move(refused));
    }
    case http::ByteRange::Kind::Satisfiable:
      response.status = 206;
      response.headers.add("Content-Range", "bytes " + std::to_string(wanted.first) + "-" +
                                                std::to_string(wanted.last) + "/" + std::to_string(size));
      return Span{wanted.first, wanted.length()};
  }
  return Span{0, size};
}

}  // namespace

boost::asio::awaitable<Response> DirectoryService::operator()(http::Request& request) const {
  co_return answer(request);
}

Response DirectoryService::answer(const http::Request& request) const {
  const bool head = request.is_head();
  if (request.method != "GET" && !head) {
    Response refused = Response::empty(405);
    refused.headers.add("Allow", "GET,HEAD");
    return refused;
  }
  tl::expected<NamedFile, Response> file = resolve_entry(*root_, request);
  if (!file) return std::move(file.error());

  Response response;
  response.headers.add("Content-Type", std::string(guess_content_type(file->relative)));
  pick_encoding(*root_, request, *file, response);
  const std::int64_t modified = file->entry.status.st_mtim.tv_sec;
  const std::string last_modified = http::format_http_date(modified);
  response.headers.add("Last-Modified", last_modified);
  response.headers.add("Accept-Ranges", "bytes");
  if (std::optional<Response> answered = check_conditions(request, modified, response)) return std::move(*answered);

  const auto size = static_cast<std::uint64_t>(file->entry.status.st_size);
  tl::expected<Span, Response> span = apply_range(request, last_modified, size, response);
  if (!span) return std::move(span.error());
  if (span->length <= kInlineLimit) {
    // Read for HEAD too: a compressed answer's length depends on the bytes.
    std::optional<std::string> bytes = read_whole(file->entry.fd.get(), span->first, span->length);
    if (!bytes) return Response::empty(404);
    response.body = std::move(*bytes);
  } else {
    response.body =
        http::FileBody{std::make_shared<const base::UniqueFd>(std::move(file->entry.fd)), span->first, span->length};
  }
  return response;
}

}  // namespace corvane::reconciler::static_server
