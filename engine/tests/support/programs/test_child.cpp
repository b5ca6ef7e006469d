// test_child: a small program that tests start as a service's child. It runs its actions in order:
//
//   dump               one JSON line on stdout: argv, env, cwd, open fds, pid, pgid, sid, signal
//                      mask, SIGPIPE disposition, whether stdin gives end of file at once, and the
//                      kernel's SigIgn and SigBlk lines of /proc/self/status (glibc hides some)
//   text STRING        STRING's bytes to stdout, unchanged
//   err-text STRING    the same to stderr
//   lines N LEN        N lines of LEN bytes each (LF included) to stdout, in large writes
//   err-lines N LEN    the same to stderr
//   bytes N            N bytes of 'x' without any LF to stdout
//   invalid-utf8       "before", a line of bytes that are not UTF-8, "after", to stdout
//   chatty MS          numbered lines to stdout every MS milliseconds, forever
//   ignore-term        ignore SIGTERM from here on
//   listen PORT        listen on 0.0.0.0:PORT (0: any free port); prints "listening PORT"
//   accept-close PORT  listen as above, and accept and close every connection on a thread of its
//                      own, so that checks that connect all day never fill the backlog
//   serve-http PORT    listen as above, then answer every HTTP request, forever, with 200 and a
//                      plain-text body: "pid PID", then the environment, one entry a line
//   fork-member        fork a process that stays in the group and sleeps; prints "member PID"
//   daemonize PORT     listen as above, fork a process that keeps the socket and sleeps (in the
//                      group, as a daemon that detaches without a session of its own), print
//                      "daemon PID" and exit at once
//   close-stdout       close descriptor 1
//   sleep MS           sleep
//   forever            sleep until killed
//   exit CODE          exit at once with CODE
//   arg VALUE          nothing: VALUE only rides along in argv

#include <arpa/inet.h>
#include <fcntl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <time.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte >= 0x7f) {
      // Bytes above ASCII as \u00XX so the line stays valid JSON whatever the environment holds.
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      out += code;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string json_list(const std::vector<std::string>& items, bool quoted) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += quoted ? json_string(items[i]) : items[i];
  }
  return out + "]";
}

std::vector<std::string> open_fds() {
  std::vector<std::string> fds;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return fds;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    if (std::atoi(entry->d_name) == own) continue;
    fds.emplace_back(entry->d_name);
  }
  ::closedir(folder);
  return fds;
}

// The hexadecimal field of a /proc/self/status line such as "SigIgn:".
std::string status_field(const std::string& name) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return "";
  char line[512];
  std::string value;
  while (std::fgets(line, sizeof line, status)) {
    const std::string text(line);
    if (text.rfind(name + ":", 0) != 0) continue;
    for (const char c : text.substr(name.size() + 1)) {
      if (c != ' ' && c != '\t' && c != '\n') value.push_back(c);
    }
    break;
  }
  std::fclose(status);
  return value;
}

void dump(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  char cwd[4096] = "";
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  std::vector<std::string> blocked;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (::sigismember(&mask, sig) == 1) blocked.push_back(std::to_string(sig));
  }
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  const char* sigpipe = pipe_action.sa_handler == SIG_DFL ? "default" : (pipe_action.sa_handler == SIG_IGN ? "ignore" : "handler");
  char byte;
  const bool stdin_eof = ::read(0, &byte, 1) == 0;
  std::string line = "{\"argv\":" + json_list(args, true) + ",\"env\":" + json_list(env, true) +
                     ",\"cwd\":" + json_string(cwd) + ",\"fds\":" + json_list(open_fds(), false) +
                     ",\"pid\":" + std::to_string(::getpid()) + ",\"pgid\":" + std::to_string(::getpgrp()) +
                     ",\"sid\":" + std::to_string(::getsid(0)) + ",\"blocked\":" + json_list(blocked, false) +
                     ",\"sigpipe\":\"" + sigpipe + "\",\"stdin_eof\":" + (stdin_eof ? "true" : "false") +
                     ",\"sig_ignored\":" + json_string(status_field("SigIgn")) +
                     ",\"sig_blocked\":" + json_string(status_field("SigBlk")) + "}\n";
  write_all(1, line);
}

void lines(int fd, long count, long length) {
  if (length < 1) length = 1;
  std::string one(static_cast<std::size_t>(length - 1), 'y');
  one.push_back('\n');
  std::string block;
  const long per_block = std::max(1L, (1L << 16) / length);
  for (long i = 0; i < per_block; ++i) block += one;
  long left = count;
  while (left > 0) {
    const long now = std::min(left, per_block);
    write_all(fd, std::string_view(block).substr(0, static_cast<std::size_t>(now * length)));
    left -= now;
  }
}

void pause_ms(long ms) {
  timespec wait{ms / 1000, (ms % 1000) * 1'000'000};
  while (::nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

int listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    std::perror("listen");
    std::exit(3);
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  write_all(1, "listening " + std::to_string(ntohs(address.sin_port)) + "\n");
  return fd;
}

// One request at a time: its head is read (up to 8 KiB, 2 s at most), then the answer is sent and
// the connection closed.
[[noreturn]] void serve_http(int listener) {
  std::string body = "pid " + std::to_string(::getpid()) + "\n";
  for (char** entry = environ; *entry; ++entry) body += std::string(*entry) + "\n";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) continue;
    timeval limit{2, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string_view rest = answer;
    while (!rest.empty()) {
      const ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(connection);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view action = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (action == "dump") {
      dump(argc, argv);
    } else if (action == "text") {
      write_all(1, next());
    } else if (action == "err-text") {
      write_all(2, next());
    } else if (action == "lines" || action == "err-lines") {
      const long count = std::atol(next().c_str());
      const long length = std::atol(next().c_str());
      lines(action == "lines" ? 1 : 2, count, length);
    } else if (action == "bytes") {
      long left = std::atol(next().c_str());
      const std::string block(1 << 16, 'x');
      while (left > 0) {
        const long now = std::min<long>(left, static_cast<long>(block.size()));
        write_all(1, std::string_view(block).substr(0, static_cast<std::size_t>(now)));
        left -= now;
      }
    } else if (action == "invalid-utf8") {
      write_all(1, "before\n\xff\xfe\xc3 not utf-8\nafter\n");
    } else if (action == "chatty") {
      const long ms = std::atol(next().c_str());
      for (long n = 0;; ++n) {
        write_all(1, "line " + std::to_string(n) + " of the chatty child\n");
        pause_ms(ms);
      }
    } else if (action == "ignore-term") {
      ::signal(SIGTERM, SIG_IGN);
    } else if (action == "listen") {
      listen_on(std::atoi(next().c_str()));
    } else if (action == "accept-close") {
      std::thread([listener = listen_on(std::atoi(next().c_str()))] {
        for (;;) {
          const int connection = ::accept(listener, nullptr, nullptr);
          if (connection >= 0) ::close(connection);
        }
      }).detach();
    } else if (action == "serve-http") {
      serve_http(listen_on(std::atoi(next().c_str())));
    } else if (action == "fork-member") {
      const pid_t member = ::fork();
      if (member == 0) {
        for (;;) ::pause();
      }
      write_all(1, "member " + std::to_string(member) + "\n");
    } else if (action == "daemonize") {
      const int listener = listen_on(std::atoi(next().c_str()));
      const pid_t daemon = ::fork();
      if (daemon == 0) {
        for (;;) ::pause();
      }
      (void)listener;
      write_all(1, "daemon " + std::to_string(daemon) + "\n");
      return 0;
    } else if (action == "close-stdout") {
      ::close(1);
    } else if (action == "sleep") {
      pause_ms(std::atol(next().c_str()));
    } else if (action == "forever") {
      for (;;) ::pause();
    } else if (action == "arg") {
      next();
    } else if (action == "exit") {
      return std::atoi(next().c_str());
    } else {
      std::fprintf(stderr, "test_child: unknown action %s\n", argv[i]);
      return 2;
    }
  }
  return 0;
}
