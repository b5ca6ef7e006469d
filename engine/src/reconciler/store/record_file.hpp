#pragma once
// One record file on disk: reading and checking it, and writing it atomically through a temporary
// file beside it. Blocking calls; the store runs them on the pool for blocking work.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

#include "base/posix_io.hpp"
#include "error/result.hpp"
#include "reconciler/store/store_files.hpp"
#include "reconciler/types/instance_marker.hpp"

namespace corvane::reconciler {

struct RecordReadFailure {
  CorvaneError error;
  // The read failed for want of a resource (descriptors, memory) or was interrupted: the content
  // was never seen, so the file may hold a valid record and must be kept.
  bool resource_shortage = false;
};

// A record as decoded from one file, told by that file's identity.
struct DecodedRecord {
  FileIdentity file;
  // Shared, so that handing a record on from listing to listing copies no record.
  std::shared_ptr<const InstanceMarker> marker;
};

struct RecordRead {
  tl::expected<InstanceMarker, RecordReadFailure> record;
  // The file that was read: the opened one, else `found` as the caller passed it. A bad record is
  // removed only while it is still this file.
  std::optional<FileIdentity> identity;
};

// Reads the whole file as UTF-8 text, decodes it and validates the record. Errors: file-system
// kind "Failed to read marker file: …", serialization kind "Failed to parse marker file <path>: …",
// manifest kind "Invalid marker in <path>: …". `found` is the caller's status of the path, taken
// just before.
RecordRead read_record_file(StoreFiles& files, const std::filesystem::path& path,
                            std::optional<FileIdentity> found = std::nullopt);

struct EncodedRecord {
  std::string text;
  // What a read of `text` decodes: the check that it reads back at all gives it.
  InstanceMarker read_back;
};

// The text of the record file, or the serialization error "Failed to serialize instance marker: …".
// Refuses what the readers would refuse: a text beyond their size limit, or one they cannot take
// back whole, so a save never writes a record that the next load deletes.
Result<EncodedRecord> encode_record(const InstanceMarker& marker);

// Creates the service folder with its parents, serialises the record, writes it into
// ".instance.json.<uuid>.tmp" (mode 0600) in that folder, syncs it and renames it over
// `record_path`. A failure after the temporary file was made removes it again and leaves the record
// file as it was; while the save runs the file is registered as in use, so the sweep of leftovers
// (archive/orphaned_staging.hpp) never takes it.
// On success, the file now at `record_path` with the record a read of it decodes, so that the next
// listing need not read it; none when its status could not be taken, or when its change time holds
// whole seconds only (a file system that coarse could hide the next change of the same size within
// that second).
Result<std::optional<DecodedRecord>> write_record_file(StoreFiles& files, const std::filesystem::path& service_dir,
                               const std::filesystem::path& record_path, const InstanceMarker& marker);

struct RecordWrite {
  std::filesystem::path record_path;
  std::shared_ptr<const InstanceMarker> marker;
};

// As write_record_file for each of `writes`, with the service folder the record path's parent, in
// one pass: every temporary file is written and its writeback begun before any is synced, so that
// the disk takes the batch's data together and each sync has less to wait for. A record is still
// renamed into place only once its own file is synced. A large batch goes in rounds, so that it
// never holds more than a few dozen files open. One result per write, in order.
std::vector<Result<std::optional<DecodedRecord>>> write_record_files(StoreFiles& files,
                                                                     std::span<const RecordWrite> writes);

// Removes a bad record file unless another file took its place since it was read (see
// StoreFiles), `read` being RecordRead::identity. A replaced file is kept with a DEBUG line; a failure is handed back for the
// caller's own DEBUG line.
std::optional<std::error_code> remove_bad_record(StoreFiles& files, const std::filesystem::path& path,
                                                 const std::optional<FileIdentity>& read);

// Removes the folder when its listing shows no entry (or cannot be read further); any failure is
// ignored, and a folder that cannot be listed is left alone.
void remove_folder_if_empty(const std::filesystem::path& folder);

using base::os_error_text;

}  // namespace corvane::reconciler
