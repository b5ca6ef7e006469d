/*
 * Talks to a server on the loopback address in raw bytes and parses the answers just far enough
 * for a test to check them. A connection owns one receive buffer: fill() appends to it, while
 * read_response() and read_bytes() take from its front, so whatever arrives beyond one response
 * stays there for the next call. fetch() wraps a whole exchange on a connection of its own.
 * gunzip() and unbrotli() decode a body afterwards, because the reader leaves content codings
 * alone. A read that times out shows up as false, an empty optional or a short string.
 */
#pragma once
// A blocking HTTP/1.1 client over a plain socket for the server tests: it sends exactly the bytes
// a test gives it (malformed ones too) and reads responses back byte for byte.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wait_until.hpp"

namespace corvane::http::testing {

struct RawResponse {
  unsigned status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // as sent: still encoded when Content-Encoding says so

  // Names match whatever their case, and a repeated field gives its first value. The sizes are
  // compared first because this form of std::equal reads `name` for the full length of `key`.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
          })) {
        return value;
      }
    }
    return std::nullopt;
  }
};

class RawConnection {
 public:
  // With `connect_now` false the socket exists but connects only in connect().
  explicit RawConnection(std::uint16_t port, bool connect_now = true) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect_now) connect();
  }

  bool connect() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    return connected_;
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The destructor closes fd_, so a copy would close the same descriptor a second time.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  // The kernel may take only part of the bytes, so the loop drops what was taken and sends the
  // rest. MSG_NOSIGNAL turns a write to a closed connection into a false result; without it
  // SIGPIPE would end the test process.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads one response; nothing when the connection ends first or nothing comes within `limit`.
  std::optional<RawResponse> read_response(bool to_head = false,
                                           std::chrono::milliseconds limit = corvane::testing::patience) {
    // One deadline covers head and body together, so a response that trickles in does not extend
    // it.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t end_of_head;
    // The buffer is searched before anything is received, since a pipelined response may have
    // arrived whole with the one before it.
    while ((end_of_head = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    RawResponse response;
    const std::string head = buffer_.substr(0, end_of_head);
    buffer_.erase(0, end_of_head + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string status_line = head.substr(0, line_end);
    // The version and a space take 9 characters, as in "HTTP/1.1 200", so the code is the 3
    // characters from index 9 and the shortest usable line has 12.
    if (status_line.size() < 12) return std::nullopt;
    response.status = static_cast<unsigned>(std::stoul(status_line.substr(9, 3)));
    // The last field has no line break after it in `head`: find() then gives npos, the line runs
    // to the end and the loop stops.
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      response.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
    }
    // These responses end with their head. An answer to HEAD may still state the length of the
    // body a GET would get, and waiting for that would last until the deadline.
    const bool bodyless = to_head || response.status == 304 || response.status == 204 || response.status / 100 == 1;
    if (bodyless) return response;
    if (auto length = response.header("Content-Length")) {
      const std::size_t wanted = std::stoull(*length);
      while (buffer_.size() < wanted) {
        if (!fill(deadline)) return std::nullopt;
      }
      // Only the stated length is taken; anything after it belongs to the next response.
      response.body = buffer_.substr(0, wanted);
      buffer_.erase(0, wanted);
    } else if (auto coding = response.header("Transfer-Encoding"); coding && *coding == "chunked") {
      for (;;) {
        std::size_t size_end;
        while ((size_end = buffer_.find("\r\n")) == std::string::npos) {
          if (!fill(deadline)) return std::nullopt;
        }
        const std::size_t size = std::stoull(buffer_.substr(0, size_end), nullptr, 16);
        // A chunk is its size line, the data and a line break after each. For "5\r\nhello\r\n"
        // size_end is 1, so 1 + 2 + 5 + 2 = 10 bytes must be there before it is cut out.
        while (buffer_.size() < size_end + 2 + size + 2) {
          if (!fill(deadline)) return std::nullopt;
        }
        response.body += buffer_.substr(size_end + 2, size);
        buffer_.erase(0, size_end + 2 + size + 2);
        // Checked after the erase, so the 5 bytes of "0\r\n\r\n" are gone and the buffer starts at
        // the next response.
        if (size == 0) break;
      }
    } else {
      // With neither a length nor chunks the body runs to the end of the connection. fill() also
      // fails at the deadline, so a timeout here gives what has arrived so far.
      while (fill(deadline)) {
      }
      response.body = std::move(buffer_);
      buffer_.clear();
    }
    return response;
  }

  // True when the server closes the connection (end of stream or reset) within `limit`.
  bool closed_by_server(std::chrono::milliseconds limit = corvane::testing::patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return true;
    }
  }

  // Reads raw bytes until `count` have arrived or the connection ends.
  std::string read_bytes(std::size_t count, std::chrono::milliseconds limit = corvane::testing::patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Bytes left over from an earlier read count too. The result is shorter than `count` only when
    // fill() gave up.
    while (buffer_.size() < count && fill(deadline)) {
    }
    std::string taken = buffer_.substr(0, count);
    buffer_.erase(0, taken.size());
    return taken;
  }

  int fd() const { return fd_; }

 private:
  // Waits for the time left and then receives once. Polling first keeps the blocking recv() from
  // outlasting the deadline. False stands for a timeout, the end of the stream and an error alike.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[64 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::uint16_t port_;
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// One request on a connection of its own.
inline std::optional<RawResponse> fetch(std::uint16_t port, std::string_view method, std::string_view target,
                                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  RawConnection connection(port);
  if (!connection.connected()) return std::nullopt;
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n";
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "\r\n";
  if (!connection.send(request)) return std::nullopt;
  // The reader cannot tell from the bytes that a response answers HEAD, so it has to be told.
  return connection.read_response(method == "HEAD");
}

inline std::optional<std::string> gunzip(std::string_view encoded) {
  z_stream stream{};
  // 15 is the largest window and the added 16 makes zlib expect a gzip wrapper.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  std::string out;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(encoded.data()));
  stream.avail_in = static_cast<uInt>(encoded.size());
  int status = Z_OK;
  char chunk[64 * 1024];
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    // Z_OK means there is more to do. Input that is cut short ends in Z_BUF_ERROR once no progress
    // is possible, which leaves the loop and gives nothing.
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

inline std::optional<std::string> unbrotli(std::string_view encoded) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  std::size_t available_in = encoded.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(encoded.data());
  // Starts at the value that lets the loop run once. All input is offered at the first call, so a
  // request for more input means the data was cut short.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t chunk[64 * 1024];
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk), sizeof chunk - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

}  // namespace corvane::http::testing
