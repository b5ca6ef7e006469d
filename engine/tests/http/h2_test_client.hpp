#pragma once
// A blocking HTTP/2 client for the server tests: an nghttp2 client session over a plain socket,
// driven by the test, so that it controls every frame and can also send raw bytes of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wait_until.hpp"

namespace corvane::http::testing {

struct H2Stream {
  std::optional<unsigned> status;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closed = false;
  std::uint32_t error_code = 0;  // from the RST_STREAM that closed it, if one did

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }
};

struct H2GoAway {
  std::int32_t last_stream_id;
  std::uint32_t error_code;
};

// An HTTP/1.1 request that asks to switch to HTTP/2 (Upgrade: h2c) before any frame is sent.
struct H2Upgrade {
  std::string method = "GET";
  std::string path = "/";
};

struct H2ClientOptions {
  // Without window updates the server can send only the first 64 KiB of each stream.
  bool window_updates = true;
  bool ping_acks = true;
  // Starts with this upgrade instead of prior knowledge: after a 101 its answer is stream 1.
  std::optional<H2Upgrade> upgrade;
};

class H2Client {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  explicit H2Client(std::uint16_t port, H2ClientOptions options = {}) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // WINDOW_UPDATEs are small: Nagle would hold each one back for the server's delayed ACK.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    nghttp2_session_callbacks* callbacks = nullptr;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_close);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame);
    nghttp2_option* option = nullptr;
    nghttp2_option_new(&option);
    nghttp2_option_set_max_send_header_block_length(option, 1 << 20);
    // Until the server's SETTINGS arrive the client holds back nothing, so a test can open more
    // streams than the server allows.
    nghttp2_option_set_peer_max_concurrent_streams(option, 1000);
    auto_window_ = options.window_updates;
    if (!auto_window_) nghttp2_option_set_no_auto_window_update(option, 1);
    if (!options.ping_acks) nghttp2_option_set_no_auto_ping_ack(option, 1);
    nghttp2_session* session = nullptr;
    nghttp2_session_client_new2(&session, callbacks, this, option);
    session_.reset(session);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (options.upgrade) {
      upgrade(*options.upgrade);
    } else {
      nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
  }
  ~H2Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  H2Client(const H2Client&) = delete;
  H2Client& operator=(const H2Client&) = delete;

  bool connected() const { return connected_; }
  // The status line that answered the upgrade request, e.g. "HTTP/1.1 101 Switching Protocols".
  const std::string& upgrade_status_line() const { return upgrade_status_line_; }
  nghttp2_session* session() { return session_.get(); }

  // A request; with `body` it is sent as DATA, with `end` false the request stays open.
  std::int32_t submit(std::string_view method, std::string_view path, Fields fields = {},
                      std::optional<std::string> body = std::nullopt, bool end = true) {
    Fields all = {{":method", std::string(method)},
                  {":scheme", "http"},
                  {":authority", "localhost"},
                  {":path", std::string(path)}};
    for (auto& field : fields) all.push_back(std::move(field));
    std::vector<nghttp2_nv> nv;
    for (auto& [name, value] : all) {
      nv.push_back({reinterpret_cast<std::uint8_t*>(name.data()), reinterpret_cast<std::uint8_t*>(value.data()),
                    name.size(), value.size(), NGHTTP2_NV_FLAG_NONE});
    }
    auto upload = std::make_unique<Upload>();
    upload->bytes = body.value_or("");
    upload->end = end;
    nghttp2_data_provider provider{};
    provider.source.ptr = upload.get();
    provider.read_callback = &read_upload;
    const bool with_data = body.has_value() || !end;
    const std::int32_t id =
        nghttp2_submit_request(session_.get(), nullptr, nv.data(), nv.size(), with_data ? &provider : nullptr, nullptr);
    if (id > 0) {
      streams_[id];
      uploads_.push_back(std::move(upload));
    }
    return id;
  }

  // Sends what the session has queued.
  bool flush() {
    for (;;) {
      const std::uint8_t* data = nullptr;
      const ssize_t n = nghttp2_session_mem_send(session_.get(), &data);
      if (n < 0) return false;
      if (n == 0) return true;
      if (!send_raw(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)))) return false;
    }
  }

  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Exchanges frames until `done` holds (true), the server closes, or `limit` passes (false).
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = corvane::testing::patience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!peer_closed_ && !flush()) peer_closed_ = true;
      if (done()) return true;
      if (peer_closed_) return false;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
      char chunk[64 * 1024];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        peer_closed_ = true;
        continue;
      }
      if (nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const std::uint8_t*>(chunk),
                                   static_cast<std::size_t>(n)) < 0) {
        peer_closed_ = true;
      }
    }
  }

  bool answered(std::int32_t id) const {
    auto it = streams_.find(id);
    return it != streams_.end() && it->second.closed;
  }
  bool all_closed(const std::vector<std::int32_t>& ids) const {
    for (std::int32_t id : ids) {
      if (!answered(id)) return false;
    }
    return true;
  }
  // Until the server has closed the connection.
  bool wait_closed(std::chrono::milliseconds limit = corvane::testing::patience) {
    return !run_until([] { return false; }, limit) && peer_closed_;
  }

  const H2Stream& stream(std::int32_t id) { return streams_[id]; }
  bool peer_closed() const { return peer_closed_; }
  const std::vector<H2GoAway>& goaways() const { return goaways_; }
  const std::map<std::int32_t, std::uint32_t>& server_settings() const { return settings_; }
  // Lets the server send `bytes` more of stream `id` (used with window_updates off).
  // With window_updates off: from now on, what arrives is consumed and the windows reopen.
  void open_windows() {
    consuming_ = true;
    for (const auto& [id, stream] : streams_) {
      if (stream.body.empty()) continue;
      if (stream.closed) {
        nghttp2_session_consume_connection(session_.get(), stream.body.size());
      } else {
        nghttp2_session_consume(session_.get(), id, stream.body.size());
      }
    }
  }

 private:
  struct Upload {
    std::string bytes;
    std::size_t sent = 0;
    bool end = true;
  };
  struct SessionDeleter {
    void operator()(nghttp2_session* session) const { nghttp2_session_del(session); }
  };

  static H2Client& self(void* user) { return *static_cast<H2Client*>(user); }

  // Sends the upgrade request and reads the answer's head; after a 101 the session continues
  // with stream 1 open, and what followed the head is taken in as HTTP/2.
  void upgrade(const H2Upgrade& request) {
    const std::array<nghttp2_settings_entry, 1> settings = {{{NGHTTP2_SETTINGS_ENABLE_PUSH, 0}}};
    std::array<std::uint8_t, 6> payload{};
    nghttp2_pack_settings_payload(payload.data(), payload.size(), settings.data(), settings.size());
    static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string encoded;
    for (std::size_t i = 0; i < payload.size(); i += 3) {
      const std::uint32_t bits = (payload[i] << 16) | (payload[i + 1] << 8) | payload[i + 2];
      for (int shift = 18; shift >= 0; shift -= 6) encoded.push_back(kDigits[(bits >> shift) & 63]);
    }
    const std::string head = request.method + " " + request.path +
                             " HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade, HTTP2-Settings\r\n"
                             "Upgrade: h2c\r\nHTTP2-Settings: " + encoded + "\r\n\r\n";
    if (!send_raw(head)) return;
    std::string received;
    std::size_t end = std::string::npos;
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20'000) <= 0) return;
      char chunk[4096];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      received.append(chunk, static_cast<std::size_t>(n));
    }
    upgrade_status_line_ = received.substr(0, received.find("\r\n"));
    if (!upgrade_status_line_.starts_with("HTTP/1.1 101 ")) return;
    nghttp2_session_upgrade2(session_.get(), payload.data(), payload.size(), request.method == "HEAD" ? 1 : 0,
                             nullptr);
    streams_[1];
    const std::string rest = received.substr(end + 4);
    if (nghttp2_session_mem_recv(session_.get(), reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()) < 0) {
      peer_closed_ = true;
    }
  }

  static ssize_t read_upload(nghttp2_session*, std::int32_t, std::uint8_t* buffer, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
    auto* upload = static_cast<Upload*>(source->ptr);
    const std::size_t size = std::min(length, upload->bytes.size() - upload->sent);
    std::copy_n(upload->bytes.data() + upload->sent, size, buffer);
    upload->sent += size;
    if (upload->sent == upload->bytes.size()) {
      if (!upload->end) return size > 0 ? static_cast<ssize_t>(size) : static_cast<ssize_t>(NGHTTP2_ERR_DEFERRED);
      *flags |= NGHTTP2_DATA_FLAG_EOF;
    }
    return static_cast<ssize_t>(size);
  }

  static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t name_size,
                       const std::uint8_t* value, std::size_t value_size, std::uint8_t, void* user) {
    H2Stream& stream = self(user).streams_[frame->hd.stream_id];
    const std::string key(reinterpret_cast<const char*>(name), name_size);
    const std::string text(reinterpret_cast<const char*>(value), value_size);
    if (key == ":status") {
      stream.status = static_cast<unsigned>(std::stoul(text));
    } else {
      stream.headers.emplace_back(key, text);
    }
    return 0;
  }

  static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t size,
                     void* user) {
    H2Client& client = self(user);
    client.streams_[id].body.append(reinterpret_cast<const char*>(data), size);
    if (client.consuming_ && !client.auto_window_) nghttp2_session_consume(client.session_.get(), id, size);
    return 0;
  }

  static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code, void* user) {
    H2Stream& stream = self(user).streams_[id];
    stream.closed = true;
    stream.error_code = error_code;
    return 0;
  }

  static int on_frame(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    H2Client& client = self(user);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      client.goaways_.push_back({frame->goaway.last_stream_id, frame->goaway.error_code});
    } else if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
      for (std::size_t i = 0; i < frame->settings.niv; ++i) {
        client.settings_[frame->settings.iv[i].settings_id] = frame->settings.iv[i].value;
      }
    }
    return 0;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string upgrade_status_line_;
  bool peer_closed_ = false;
  bool auto_window_ = true;
  bool consuming_ = false;
  std::unique_ptr<nghttp2_session, SessionDeleter> session_;
  std::map<std::int32_t, H2Stream> streams_;
  std::vector<std::unique_ptr<Upload>> uploads_;
  std::vector<H2GoAway> goaways_;
  std::map<std::int32_t, std::uint32_t> settings_;
};

// A HEADERS frame for a GET of "/" that uses only HPACK's static table, so it can be written to
// the socket beside the session without disturbing either side's compression state.
inline std::string raw_get_headers(std::int32_t stream_id) {
  std::string frame = {0, 0, 3, 0x01, 0x05};  // length 3, HEADERS, END_STREAM | END_HEADERS
  for (int shift = 24; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((stream_id >> shift) & 0xff));
  frame += "\x82\x86\x84";  // :method GET, :scheme http, :path /
  return frame;
}

}  // namespace corvane::http::testing
