/*
 * Unpacks a tar, gzipped tar or zip archive, read from a descriptor, into the directory behind
 * `root_fd`, one entry at a time in archive order. open_reader sets libarchive up for the one
 * expected format, and the loop in unpack_archive parses each entry's name and hands the entry to
 * a single TreeWriter according to its type. File contents go from libarchive's buffers to the
 * descriptor the writer created. Errors of libarchive, of system calls and of the writer all end
 * as an UnpackFailure and stop the loop at the first one. The writer's finish() comes last, once
 * the archive has no more entries.
 */
#include "utils/archive/archive_unpacker.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "utils/archive/entry_path.hpp"
#include "utils/archive/tree_writer.hpp"
#include "utils/utf8.hpp"

namespace corvane::utils::archive {

namespace {

// Large reads keep the number of read calls (and decompressor refills) low.
constexpr std::size_t read_block_size = 1 << 20;

// Freeing the reader also closes it, but the descriptor it reads from stays open and remains the
// caller's.
struct ArchiveReadFree {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;

// `while_opening` separates an archive that could not be opened as its format from one that failed
// while its entries were being unpacked.
tl::unexpected<UnpackFailure> failure(std::string reason, bool while_opening = false) {
  return tl::unexpected<UnpackFailure>(UnpackFailure{while_opening, std::move(reason)});
}

// The text belongs to the reader, so it is copied here while the reader still lives. libarchive
// may have no text to give, hence the fallback.
std::string library_error(struct archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? to_utf8_lossy(text) : std::string("unknown archive error");
}

// Only the filter and format of `format` are enabled, so libarchive does not detect others: gzip
// data passed as Tar is not decompressed.
tl::expected<ArchiveReader, UnpackFailure> open_reader(int archive_fd, ArchiveFormat format) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return failure("out of memory", true);
  switch (format) {
    case ArchiveFormat::TarGz:
      archive_read_support_filter_gzip(reader.get());
      archive_read_support_format_tar(reader.get());
      break;
    case ArchiveFormat::Tar:
      archive_read_support_format_tar(reader.get());
      break;
    case ArchiveFormat::Zip:
      // The seekable reader works from the central directory, as zip intends; the streaming one
      // would trust the local headers.
      archive_read_support_format_zip_seekable(reader.get());
      break;
  }
  // Anything but ARCHIVE_OK counts as a failure here, a warning included.
  if (archive_read_open_fd(reader.get(), archive_fd, read_block_size) != ARCHIVE_OK) {
    return failure(library_error(reader.get()), true);
  }
  return reader;
}

// Names are taken as stored; only when libarchive cannot give them in the locale's encoding is the
// UTF-8 form used.
const char* entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  return name != nullptr ? name : archive_entry_pathname_utf8(entry);
}
const char* symlink_target(archive_entry* entry) {
  const char* target = archive_entry_symlink(entry);
  return target != nullptr ? target : archive_entry_symlink_utf8(entry);
}
// Null when the entry is not a hard link, which is how unpack_archive recognises one.
const char* hard_link_target(archive_entry* entry) {
  const char* target = archive_entry_hardlink(entry);
  return target != nullptr ? target : archive_entry_hardlink_utf8(entry);
}

// libarchive reports an unset time as 0, which would read as 1970; nullopt keeps the two apart.
std::optional<timespec> modification_time(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return std::nullopt;
  return timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
}

// write() may take only part of the data: of 1000 bytes it might accept 600, after which `data`
// moves on by 600 and 400 remain. A call interrupted by a signal is repeated with nothing
// advanced.
tl::expected<void, UnpackFailure> write_all(int fd, const char* data, std::size_t size, const EntryPath& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return failure(fmt::format("'{}': {}", path.text(), CorvaneError::io(errno).message()));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Copies the entry's data straight from libarchive's buffers; holes of sparse entries stay holes.
tl::expected<void, UnpackFailure> copy_data(struct archive* reader, archive_entry* entry, int fd,
                                            const EntryPath& path) {
  // Where the next write lands in the file, compared with each block's offset to find holes.
  la_int64_t position = 0;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // A warning here is damaged data, a zip CRC mismatch for instance.
    if (status != ARCHIVE_OK) return failure(library_error(reader));
    // After 4096 bytes written at 0, a block at offset 1048576 makes the file position jump there;
    // the range between is never written and reads as zeros.
    if (offset != position) {
      if (::lseek(fd, offset, SEEK_SET) < 0) {
        return failure(fmt::format("'{}': {}", path.text(), CorvaneError::io(errno).message()));
      }
      position = offset;
    }
    if (auto written = write_all(fd, static_cast<const char*>(block), size, path); !written) return written;
    position += static_cast<la_int64_t>(size);
  }
  // A hole at the end has no block after it to seek to. An entry of 10000 bytes whose last data
  // ends at 4096 would stay 4096 bytes long without this; the file is only ever extended here, not
  // cut.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > position &&
      ::ftruncate(fd, archive_entry_size(entry)) != 0) {
    return failure(fmt::format("'{}': {}", path.text(), CorvaneError::io(errno).message()));
  }
  return {};
}

// Keeps only the message of the writer's error; such a failure never counts as one of opening.
tl::expected<void, UnpackFailure> from_writer(Result<void> written) {
  if (written) return {};
  return failure(written.error().message());
}

}  // namespace

tl::expected<void, UnpackFailure> unpack_archive(int archive_fd, ArchiveFormat format, int root_fd) {
  auto reader = open_reader(archive_fd, format);
  if (!reader) return tl::unexpected(std::move(reader.error()));
  const bool is_zip = format == ArchiveFormat::Zip;

  TreeWriter writer(root_fd);
  EntryPath path;
  EntryPath link_target;
  bool first_entry = true;
  while (true) {
    archive_entry* entry = nullptr;
    // A warning still comes with a usable entry, so the loop goes on with it. The failed and fatal
    // statuses lie below ARCHIVE_WARN and end the unpacking.
    const int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // The zip reader loads the central directory with the first header.
    if (status < ARCHIVE_WARN) return failure(library_error(reader->get()), is_zip && first_entry);
    first_entry = false;

    const char* name = entry_name(entry);
    if (name == nullptr) return failure("an entry has no readable name");
    const EntryPath::Parsed parsed = path.assign(name);
    // The formats differ in strictness: one zip name that is absolute or escapes fails the whole
    // archive, while a tar entry with a parent component is left out and the rest is still
    // unpacked.
    if (is_zip) {
      if (parsed.absolute || parsed.escapes) {
        return failure(fmt::format("entry '{}' lies outside the extraction directory", to_utf8_lossy(name)));
      }
    } else if (parsed.has_parent_component) {
      // The skipped entry's data needs no reading, because libarchive passes over it when asked
      // for the next header.
      continue;
    }

    // libarchive marks a hard link by its target and has no file type for it, so this must come
    // before the switch, which would treat the entry as an ordinary file.
    if (const char* target = hard_link_target(entry); target != nullptr) {
      const EntryPath::Parsed target_parsed = link_target.assign(target);
      if (target_parsed.absolute || target_parsed.has_parent_component || link_target.empty()) {
        return failure(fmt::format("hard link '{}' points outside the extraction directory: '{}'", path.text(),
                                   to_utf8_lossy(target)));
      }
      // Tested after the target, so a bad target fails the archive even when the entry itself
      // would be skipped.
      if (path.empty()) continue;
      if (auto linked = from_writer(writer.add_hard_link(path, link_target)); !linked) return linked;
      continue;
    }

    // Drops the setuid, setgid and sticky bits: 04755 becomes 0755.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        if (auto made = from_writer(writer.add_directory(path, mode, modification_time(entry))); !made) return made;
        break;
      case AE_IFREG: {
        if (path.empty()) break;
        auto file = writer.create_file(path, mode);
        if (!file) return failure(file.error().message());
        // An entry known to be empty has nothing to read (and libarchive 3.6 fails to read an empty
        // LZMA-compressed zip entry).
        const bool known_empty = archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0;
        // An entry without a recorded size is still read, since only its data shows how long it
        // is.
        if (!known_empty) {
          if (auto copied = copy_data(reader->get(), entry, file->get(), path); !copied) return copied;
        }
        // The time is handed over after the data, because each write would set the file's
        // modification time to the present again.
        if (auto done = from_writer(writer.finish_file(file->get(), path, mode, modification_time(entry))); !done) {
          return done;
        }
        break;
      }
      case AE_IFLNK: {
        if (path.empty()) break;
        const char* target = symlink_target(entry);
        if (target == nullptr) return failure(fmt::format("symbolic link '{}' has no readable target", path.text()));
        if (auto made = from_writer(writer.add_symlink(path, target, modification_time(entry))); !made) return made;
        break;
      }
      default:
        // Devices, FIFOs and sockets have no place in unpacked content.
        break;
    }
  }
  // Reached only after the last entry; every failure above returns without calling finish().
  return from_writer(writer.finish());
}

}  // namespace corvane::utils::archive
