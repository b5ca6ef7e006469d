#include "reconciler/store/record_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "log/log.hpp"
#include "reconciler/store/posix_file.hpp"
#include "reconciler/store/store_log.hpp"
#include "archive/orphaned_staging.hpp"
#include "archive/staging_registry.hpp"
#include "base/unique_fd.hpp"
#include "base/path_text.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace corvane::reconciler {

namespace {

bool is_resource_shortage(const std::error_code& error) {
  if (error.category() != std::system_category() && error.category() != std::generic_category()) return false;
  switch (error.value()) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EAGAIN:
    case EINTR: return true;
    default: return false;
  }
}

// A record's temporary file, known to the sweep of leftovers as in use from before it is made until
// it is renamed or removed. It unlinks the file it names when it goes, unless its path was cleared;
// only a file it could not unlink counts as one the sweep may find, so saves at rest cost no sweep.
struct TemporaryFile {
  archive::StagingRegistration in_use;
  std::filesystem::path path;

  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path.empty() && ::unlink(path.c_str()) != 0 && errno != ENOENT) return;  // in_use ends as "may remain"
    in_use.forget_gone();
  }
};

CorvaneError file_error(const std::filesystem::path& path, std::string_view what, const std::error_code& error) {
  return CorvaneError::file_system(path, fmt::format("{}: {}", what, os_error_text(error)));
}

// The record in what the read found, or why there is none.
tl::expected<InstanceMarker, RecordReadFailure> decode_record(const std::filesystem::path& path,
                                                             const tl::expected<std::string, std::error_code>& content) {
  if (!content) {
    return tl::unexpected(RecordReadFailure{file_error(path, "Failed to read marker file", content.error()),
                                            is_resource_shortage(content.error())});
  }
  if (!base::is_valid_utf8(*content)) {
    return tl::unexpected(RecordReadFailure{
        CorvaneError::file_system(path, "Failed to read marker file: stream did not contain valid UTF-8")});
  }
  auto marker = parse_instance_marker(*content);
  if (!marker) {
    return tl::unexpected(RecordReadFailure{CorvaneError::serialization(fmt::format(
        "Failed to parse marker file {}: {}", base::path_text(path), marker.error().to_string()))});
  }
  if (auto valid = marker->validate(); !valid) {
    return tl::unexpected(RecordReadFailure{
        CorvaneError::manifest(fmt::format("Invalid marker in {}: {}", base::path_text(path), valid.error()))});
  }
  return std::move(*marker);
}

}  // namespace

RecordRead read_record_file(StoreFiles& files, const std::filesystem::path& path, std::optional<FileIdentity> found) {
  FileRead file = files.read_file(path);
  return RecordRead{decode_record(path, file.content), file.identity ? file.identity : found};
}

Result<EncodedRecord> encode_record(const InstanceMarker& marker) {
  const auto refused = [](std::string_view why) {
    return fail(CorvaneError::serialization(fmt::format("Failed to serialize instance marker: {}", why)));
  };
  auto text = format_instance_marker(marker);
  if (!text) return refused(text.error());
  if (!StoreFiles::fits_record_limit(text->size())) {
    return refused(fmt::format("the record takes {} bytes, and a record file must stay under {} bytes", text->size(),
                               StoreFiles::max_record_bytes));
  }
  // The writer and the reader are separate code; checking here keeps a disagreement between them
  // from costing a running instance its record.
  if (!base::is_valid_utf8(*text)) return refused("the record's text is not valid UTF-8");
  auto read_back = parse_instance_marker(*text);
  if (!read_back) return refused(fmt::format("the record would not read back: {}", read_back.error().to_string()));
  return EncodedRecord{std::move(*text), std::move(*read_back)};
}

namespace {

// A record written into its temporary file, not yet synced or renamed over its record file.
struct StagedRecord {
  std::filesystem::path record_path;
  EncodedRecord encoded;
  TemporaryFile temp_file;
  base::UniqueFd temp;
};

// The first half of a save: the folder, the text and the temporary file with the text in it. With
// `start_writeback` the file's writeback is begun too, so that a batch syncs files whose data is
// already on its way together.
Result<std::unique_ptr<StagedRecord>> stage_record(const std::filesystem::path& service_dir,
                                                   const std::filesystem::path& record_path,
                                                   const InstanceMarker& marker, bool start_writeback) {
  // The folder's status names the temporary file in the registry; the folder is made only when it
  // is missing, which a save over an existing record never finds.
  struct stat folder {};
  const auto is_folder = [&] { return ::stat(service_dir.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode); };
  bool have_folder = is_folder();
  if (!have_folder) {
    std::error_code error;
    std::filesystem::create_directories(service_dir, error);
    if (error) return fail(file_error(service_dir, "Failed to create service directory", error));
    have_folder = is_folder();
  }

  const std::string temp_name = fmt::format("{}{}{}", archive::record_temporary_prefix, base::random_uuid_v4(),
                                            archive::record_temporary_suffix);
  const std::filesystem::path temp_path = service_dir / temp_name;
  auto encoded = encode_record(marker);
  if (!encoded) return fail(std::move(encoded.error()));

  auto staged = std::make_unique<StagedRecord>();
  staged->record_path = record_path;
  staged->encoded = std::move(*encoded);
  // A failed save takes its temporary file with it: a full disk made one per attempt.
  if (have_folder) {
    staged->temp_file.in_use =
        archive::StagingRegistration(archive::StagingKey{folder.st_dev, folder.st_ino, temp_name});
  }
  // Records carry environment values and overrides: the owner's alone.
  staged->temp = base::UniqueFd(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (staged->temp.get() < 0) return fail(file_error(temp_path, "Failed to create temp file", last_os_error()));
  staged->temp_file.path = temp_path;
  if (auto written = base::write_all(staged->temp.get(), staged->encoded.text)) {
    return fail(file_error(temp_path, "Failed to write to temp file", written));
  }
  // Only a head start for the sync below, which still tells whether the data reached the disk.
  if (start_writeback) ::sync_file_range(staged->temp.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return staged;
}

// The second half: the temporary file synced and renamed over the record file.
Result<std::optional<DecodedRecord>> publish_record(StoreFiles& files, StagedRecord& staged) {
  const std::filesystem::path& temp_path = staged.temp_file.path;
  if (::fsync(staged.temp.get()) != 0) return fail(file_error(temp_path, "Failed to sync temp file", last_os_error()));
  if (auto renamed = files.publish(temp_path, staged.record_path)) {
    return fail(CorvaneError::file_system(temp_path, fmt::format("Failed to rename to {}: {}",
                                                                 base::path_text(staged.record_path),
                                                                 os_error_text(renamed))));
  }
  staged.temp_file.path.clear();
  // Taken from the descriptor after the rename, which stamps the file's change time.
  const auto published = identify_open_file(staged.temp.get());
  constexpr std::int64_t second_ns = 1'000'000'000;
  if (!published || published->changed_ns % second_ns == 0 || !staged.encoded.read_back.validate()) {
    return std::optional<DecodedRecord>{};
  }
  return std::optional<DecodedRecord>(
      DecodedRecord{*published, std::make_shared<const InstanceMarker>(std::move(staged.encoded.read_back))});
}

}  // namespace

Result<std::optional<DecodedRecord>> write_record_file(StoreFiles& files, const std::filesystem::path& service_dir,
                                                      const std::filesystem::path& record_path,
                                                      const InstanceMarker& marker) {
  auto staged = stage_record(service_dir, record_path, marker, false);
  if (!staged) return fail(std::move(staged.error()));
  return publish_record(files, **staged);
}

std::vector<Result<std::optional<DecodedRecord>>> write_record_files(StoreFiles& files,
                                                                     std::span<const RecordWrite> writes) {
  // Staged files stay open until they are published: a round holds at most this many descriptors.
  constexpr std::size_t files_per_round = 64;
  std::vector<Result<std::optional<DecodedRecord>>> published;
  published.reserve(writes.size());
  for (std::size_t first = 0; first < writes.size(); first += files_per_round) {
    const std::span<const RecordWrite> round = writes.subspan(first, std::min(files_per_round, writes.size() - first));
    std::vector<Result<std::unique_ptr<StagedRecord>>> staged;
    staged.reserve(round.size());
    for (const RecordWrite& write : round) {
      staged.push_back(stage_record(write.record_path.parent_path(), write.record_path, *write.marker, true));
    }
    for (auto& each : staged) {
      if (!each) {
        published.push_back(fail(std::move(each.error())));
        continue;
      }
      published.push_back(publish_record(files, **each));
      each->reset();
    }
  }
  return published;
}

std::optional<std::error_code> remove_bad_record(StoreFiles& files, const std::filesystem::path& path,
                                                 const std::optional<FileIdentity>& read) {
  // Callers take the path's status before reading, so the identity is always known.
  const Removal removal =
      read ? files.remove_if_unchanged(path, *read)
           : Removal{Removal::Outcome::Failed, std::make_error_code(std::errc::no_such_file_or_directory)};
  switch (removal.outcome) {
    case Removal::Outcome::Removed: return std::nullopt;
    case Removal::Outcome::Replaced:
      log::debug(store_log_target, "Kept marker file {}: it was replaced after it was read", base::path_text(path));
      return std::nullopt;
    case Removal::Outcome::Failed: break;
  }
  return removal.error;
}

void remove_folder_if_empty(const std::filesystem::path& folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
  if (!listing) return;
  bool has_entry = false;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      has_entry = true;
      break;
    }
  }
  // rmdir refuses a folder that is not empty, so a listing that failed early cannot lose files.
  if (!has_entry) ::rmdir(folder.c_str());
}

}  // namespace corvane::reconciler
