/*
 * Turns the values compiled into the build, plus the location of the running executable, into the
 * updater's settings. The feed template is stored unexpanded, and feed_url_for_platform fills in
 * its placeholders separately.
 */
#include <system_error>

#include "updater/updater_settings.hpp"

#ifndef CORVANE_UPDATE_FEED_URL
#define CORVANE_UPDATE_FEED_URL ""
#endif
#ifndef CORVANE_UPDATE_PUBLIC_KEY
#define CORVANE_UPDATE_PUBLIC_KEY ""
#endif
#ifndef CORVANE_APP_VERSION
#define CORVANE_APP_VERSION "1.1.1"
#endif

namespace app_lib::updater {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the word is not
// replaced again. The word must not be empty.
void replace_all(std::string& text, const std::string& word, const std::string& with) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + with.size())) {
    text.replace(at, word.size(), with);
  }
}

const char* arch_word() {
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#else
  return "unknown";
#endif
}

}  // namespace

// On x86-64, "{{target}}-{{arch}}" becomes "linux-amd64".
std::string feed_url_for_platform(const std::string& url_template) {
  std::string url = url_template;
  replace_all(url, "{{target}}", "linux");
  replace_all(url, "{{arch}}", arch_word());
  return url;
}

std::optional<UpdaterSettings> updater_settings_from_build() {
  UpdaterSettings settings;
  settings.feed_url_template = CORVANE_UPDATE_FEED_URL;
  settings.public_key = CORVANE_UPDATE_PUBLIC_KEY;
  settings.current_version = CORVANE_APP_VERSION;
  // Both values are needed: a template without a key, or a key without a template, counts as no
  // configuration.
  if (settings.feed_url_template.empty() || settings.public_key.empty()) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || executable.empty()) return std::nullopt;
  settings.install_dir = executable.parent_path();
  settings.executable_name = executable.filename().string();
  return settings;
}

}  // namespace app_lib::updater
