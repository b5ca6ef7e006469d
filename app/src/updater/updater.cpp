/*
 * Carries an update from feed to restarted application. The check compares the feed's version with
 * the running one and returns an offer; that offer is handed back to the install step, which
 * downloads into a temporary sibling folder and passes the package on for verification and
 * swapping. The restart then uses the same installation path, which by now leads to the new files.
 */
#include "updater/updater.hpp"

#include <stdlib.h>

#include <system_error>

#include <fmt/format.h>

#include "updater/package_install.hpp"
#include "updater/update_feed.hpp"

namespace app_lib::updater {

namespace fs = std::filesystem;

namespace {

using Failure = tl::unexpected<std::string>;

// A folder beside the application for one update's download and unpacking, removed at the end.
class WorkFolder {
 public:
  // For an application in /opt/app the pattern is /opt/.app.update-XXXXXX. A sibling folder
  // normally shares the application's file system, which the later renames need. mkdtemp writes
  // the chosen name into `pattern` itself.
  static tl::expected<WorkFolder, std::string> create(const fs::path& install_dir) {
    std::string pattern =
        (install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      return Failure(fmt::format("cannot create a folder beside {}: {}", install_dir.string(), std::strerror(errno)));
    }
    return WorkFolder(pattern);
  }
  // Emptying the source's path keeps its destructor from deleting the folder that the new object
  // now owns.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder& operator=(WorkFolder&&) = delete;
  ~WorkFolder() {
    if (path_.empty()) return;
    // The error_code form does not throw for file system errors, which matters in a destructor; a
    // folder that cannot be removed is left behind.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The package keeps its URL's file name, which tells the unpacker its format.
std::string package_file_name(const std::string& url) {
  // The query goes first because it may hold slashes: "/dl/app.tar.gz?from=a/b" gives
  // "app.tar.gz", not "b".
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string name = path.substr(path.find_last_of('/') + 1);
  // These names would make the package path point at the work folder or its parent instead of a
  // file in it.
  if (name.empty() || name == "." || name == "..") return "package.tar.gz";
  return name;
}

}  // namespace

tl::expected<Updater, std::string> Updater::create(UpdaterSettings settings) {
  auto key = parse_public_key(settings.public_key);
  if (!key) return Failure(key.error());
  auto current = SemanticVersion::parse(settings.current_version);
  if (!current) return Failure(fmt::format("the running version '{}' is not a semantic version", settings.current_version));
  return Updater(std::move(settings), *key, std::move(*current));
}

tl::expected<std::optional<UpdateOffer>, std::string> Updater::check() const {
  TransferLimits limits;
  limits.max_bytes = settings_.max_feed_bytes;
  limits.total_timeout = std::chrono::seconds(30);
  auto text = fetch_text(feed_url_for_platform(settings_.feed_url_template), limits);
  if (!text) return Failure(text.error());
  // A 204 answer means there is no update.
  if (!*text) return std::nullopt;
  auto feed = parse_update_feed(**text);
  if (!feed) return Failure(feed.error());
  auto offered = SemanticVersion::parse(feed->version);
  if (!offered) return Failure(fmt::format("the update feed's version '{}' is not a semantic version", feed->version));
  // Equal versions give no offer, nor do versions that differ only in build metadata.
  if (compare(*offered, current_) != std::strong_ordering::greater) return std::nullopt;
  return UpdateOffer{settings_.current_version, feed->version, feed->url, feed->signature};
}

tl::expected<void, std::string> Updater::download_and_install(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                                              const std::function<void()>& on_finished) const {
  // Parsed before the download, so a malformed signature costs no transfer.
  auto signature = parse_signature(offer.signature);
  if (!signature) return Failure(signature.error());
  // Lives until this method returns, after the install has finished; its destructor then removes
  // the package and the replaced application.
  auto work = WorkFolder::create(settings_.install_dir);
  if (!work) return Failure(work.error());
  const fs::path package = work->path() / package_file_name(offer.url);
  TransferLimits limits;
  limits.max_bytes = settings_.max_package_bytes;
  if (auto downloaded = download_file(offer.url, package, limits, on_chunk); !downloaded) {
    return Failure(downloaded.error());
  }
  if (on_finished) on_finished();
  return install_package(package, work->path(), key_, *signature, settings_);
}

tl::expected<corvane::process::SpawnedProcess, std::string> Updater::restart() const {
  corvane::process::SpawnRequest request;
  request.program = settings_.install_dir / settings_.executable_name;
  // The first argument is the program's own path, as argv[0].
  request.arguments.push_back(request.program.string());
  request.arguments.insert(request.arguments.end(), settings_.restart_arguments.begin(), settings_.restart_arguments.end());
  request.environment = corvane::process::environment_with({});
  request.descriptors = {{1, 1}, {2, 2}};
  request.new_session = true;
  auto spawned = corvane::process::spawn_process(request);
  if (!spawned) return Failure(spawned.error().to_string());
  return std::move(*spawned);
}

}  // namespace app_lib::updater
