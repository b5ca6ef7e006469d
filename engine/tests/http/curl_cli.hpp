#pragma once
// The curl command line against a server of the test's on 127.0.0.1: one request over the
// protocol a flag chooses ("--http1.1", "--http2-prior-knowledge", "--http2" for the h2c
// upgrade), answered with the final status line, the header fields and the body as received,
// and curl's exit status. Nothing when no answer arrived at all.

#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::http::testing {

struct CurlAnswer {
  std::string status_line;
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lowercase names
  std::string body;
  int exit_code = 0;  // curl's, 0 when the exchange ended cleanly
};

struct CurlRequest {
  std::string target;
  std::vector<std::string> headers;  // "Name: value"
  // "HEAD" is sent as curl -I sends it; curl then writes the head where the body would go, so the
  // answer's body is left empty.
  std::string method = "GET";
  std::optional<std::filesystem::path> body_file;
};

inline std::string curl_cli_read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// `scratch` is a folder of the test's for curl's output files.
inline std::optional<CurlAnswer> curl_cli(std::uint16_t port, const std::string& protocol, const CurlRequest& request,
                                          const std::filesystem::path& scratch) {
  const std::filesystem::path head = scratch / "curl.head";
  const std::filesystem::path body = scratch / "curl.body";
  std::filesystem::remove(head);
  std::filesystem::remove(body);
  std::string command = "curl -sS --path-as-is --max-time 20 " + protocol + " -D '" + head.string() + "' -o '" +
                        body.string() + "'";
  if (request.method == "HEAD") {
    command += " -I";
  } else if (request.method != "GET") {
    command += " -X " + request.method;
  }
  if (request.body_file) command += " --data-binary '@" + request.body_file->string() + "'";
  for (const std::string& header : request.headers) command += " -H '" + header + "'";
  command += " 'http://127.0.0.1:" + std::to_string(port) + request.target + "'";
  const int status = std::system(command.c_str());
  CurlAnswer answer;
  answer.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (answer.exit_code != 0) std::fprintf(stderr, "curl exited %d: %s\n", answer.exit_code, command.c_str());
  std::istringstream lines(curl_cli_read_file(head));
  std::string line;
  // After an interim answer (100, 101) comes the final one: keep the last head only.
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("HTTP/")) {
      answer.status_line = line;
      answer.status = static_cast<unsigned>(std::stoul(line.substr(line.find(' ') + 1, 3)));
      answer.headers.clear();
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t value = line.find_first_not_of(' ', colon + 1);
      answer.headers[name] = value == std::string::npos ? "" : line.substr(value);
    }
  }
  if (answer.status_line.empty()) return std::nullopt;
  if (request.method != "HEAD") answer.body = curl_cli_read_file(body);
  return answer;
}

// The fields both protocols must agree on: without those only an HTTP/1.1 connection has, and
// the clock's.
inline std::map<std::string, std::string> curl_cli_comparable(std::map<std::string, std::string> headers) {
  for (const char* name : {"date", "transfer-encoding", "connection", "keep-alive", "upgrade"}) headers.erase(name);
  return headers;
}

}  // namespace corvane::http::testing
