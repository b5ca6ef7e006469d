#include "archive/archive_unpacker.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "base/posix_io.hpp"
#include "archive/entry_path.hpp"
#include "archive/free_space_guard.hpp"
#include "archive/tree_writer.hpp"
#include "base/utf8.hpp"

namespace corvane::archive {

using base::to_utf8_lossy;

namespace {

// Large reads keep the number of read calls (and decompressor refills) low.
constexpr std::size_t read_block_size = 1 << 20;

struct ArchiveReadFree {
  void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveReadFree>;

tl::unexpected<UnpackFailure> failure(std::string reason, bool while_opening = false) {
  return tl::unexpected<UnpackFailure>(UnpackFailure{while_opening, std::move(reason)});
}

std::string library_error(struct archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr ? to_utf8_lossy(text) : std::string("unknown archive error");
}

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
  if (archive_read_open_fd(reader.get(), archive_fd, read_block_size) != ARCHIVE_OK) {
    return failure(library_error(reader.get()), true);
  }
  // Without this check a plain tar named .tar.gz would be read as one: the gzip filter is only
  // offered, and libarchive uses it only when the data looks like gzip.
  if (format == ArchiveFormat::TarGz &&
      (archive_filter_count(reader.get()) < 2 || archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP)) {
    return failure("the archive is not gzip-compressed", true);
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
const char* hard_link_target(archive_entry* entry) {
  const char* target = archive_entry_hardlink(entry);
  return target != nullptr ? target : archive_entry_hardlink_utf8(entry);
}

std::optional<timespec> modification_time(archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return std::nullopt;
  return timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
}

tl::expected<void, UnpackFailure> write_all(int fd, const char* data, std::size_t size, const EntryPath& path) {
  if (const std::error_code error = base::write_all(fd, std::string_view(data, size))) {
    return failure(fmt::format("'{}': {}", path.text(), base::os_error_text(error)));
  }
  return {};
}

// Copies the entry's data straight from libarchive's buffers; holes of sparse entries stay holes.
// Gives the size the data reached, holes included.
tl::expected<std::uint64_t, UnpackFailure> copy_data(struct archive* reader, int fd, const EntryPath& path,
                                                     FreeSpaceGuard& guard) {
  la_int64_t position = 0;
  la_int64_t end = 0;
  while (true) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // A warning here is damaged data, a zip CRC or size mismatch for instance.
    if (status != ARCHIVE_OK) return failure(library_error(reader));
    if (size == 0) continue;
    if (auto room = guard.check(path, size); !room) return failure(room.error().message());
    if (offset != position) {
      if (::lseek(fd, offset, SEEK_SET) < 0) {
        return failure(fmt::format("'{}': {}", path.text(), base::os_error_text(errno)));
      }
      position = offset;
    }
    if (auto written = write_all(fd, static_cast<const char*>(block), size, path); !written) {
      return tl::unexpected(std::move(written.error()));
    }
    position += static_cast<la_int64_t>(size);
    end = std::max(end, position);
  }
  return static_cast<std::uint64_t>(end);
}

// Writes a regular file's data. A tar entry's declared size is what libarchive reads, and any part
// not delivered is a trailing hole of a sparse file. A zip entry's declared size is only a claim:
// libarchive compares just its low 32 bits, so a ZIP64 size past 4 GiB would pass unchecked.
tl::expected<void, UnpackFailure> write_file_data(struct archive* reader, archive_entry* entry, int fd,
                                                  const EntryPath& path, bool is_zip, FreeSpaceGuard& guard) {
  const bool size_known = archive_entry_size_is_set(entry) != 0;
  const std::uint64_t declared = size_known ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
  // A tar entry known to be empty has nothing to read. A zip entry is read all the same, so that
  // libarchive checks its CRC and sizes, except an LZMA one: libarchive 3.6 cannot decode the
  // empty LZMA stream and fails (the format name tells the entry's method).
  if (size_known && declared == 0) {
    const char* method = archive_format_name(reader);
    if (!is_zip || (method != nullptr && std::string_view(method).ends_with("(lzma)"))) return {};
  }
  auto reached = copy_data(reader, fd, path, guard);
  if (!reached) return tl::unexpected(std::move(reached.error()));
  if (!size_known || *reached == declared) return {};
  if (is_zip) {
    return failure(fmt::format("'{}': {} bytes of data where the archive declares {}", path.text(), *reached, declared));
  }
  if (*reached < declared && ::ftruncate(fd, static_cast<off_t>(declared)) != 0) {
    return failure(fmt::format("'{}': {}", path.text(), base::os_error_text(errno)));
  }
  return {};
}

// A zip reader warns when an entry's local header and the central directory disagree (CRC or
// sizes); only a name that cannot be shown in the locale's encoding is harmless, since the UTF-8
// form is used then.
bool harmless_zip_warning(struct archive* reader) {
  const char* text = archive_error_string(reader);
  return text != nullptr && std::string_view(text).find("cannot be converted") != std::string_view::npos;
}

tl::expected<void, UnpackFailure> from_writer(Result<void> written) {
  if (written) return {};
  return failure(written.error().message());
}

}  // namespace

tl::expected<void, UnpackFailure> unpack_archive(int archive_fd, ArchiveFormat format, int root_fd,
                                                 std::uint64_t min_free_bytes) {
  auto reader = open_reader(archive_fd, format);
  if (!reader) return tl::unexpected(std::move(reader.error()));
  const bool is_zip = format == ArchiveFormat::Zip;
  FreeSpaceGuard guard(root_fd, min_free_bytes);

  TreeWriter writer(root_fd);
  EntryPath path;
  EntryPath link_target;
  bool first_entry = true;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader->get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // The zip reader loads the central directory with the first header.
    if (status < ARCHIVE_WARN) return failure(library_error(reader->get()), is_zip && first_entry);
    if (status == ARCHIVE_WARN && is_zip && !harmless_zip_warning(reader->get())) {
      return failure(library_error(reader->get()));
    }
    first_entry = false;

    const char* name = entry_name(entry);
    if (name == nullptr) return failure("an entry has no readable name");
    const EntryPath::Parsed parsed = path.assign(name);
    if (is_zip) {
      if (parsed.absolute || parsed.escapes) {
        return failure(fmt::format("entry '{}' lies outside the extraction directory", to_utf8_lossy(name)));
      }
    } else if (parsed.has_parent_component) {
      continue;
    }
    // Every entry takes some space, even an empty one: a million of them must not fill the disk either.
    if (auto room = guard.check(path, FreeSpaceGuard::entry_cost); !room) return failure(room.error().message());

    if (const char* target = hard_link_target(entry); target != nullptr) {
      const EntryPath::Parsed target_parsed = link_target.assign(target);
      if (target_parsed.absolute || target_parsed.has_parent_component || link_target.empty()) {
        return failure(fmt::format("hard link '{}' points outside the extraction directory: '{}'", path.text(),
                                   to_utf8_lossy(target)));
      }
      if (path.empty()) continue;
      if (auto linked = from_writer(writer.add_hard_link(path, link_target)); !linked) return linked;
      continue;
    }

    const mode_t mode = archive_entry_perm(entry) & 0777;
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        if (auto made = from_writer(writer.add_directory(path, mode, modification_time(entry))); !made) return made;
        break;
      case AE_IFREG: {
        if (path.empty()) break;
        auto file = writer.create_file(path, mode);
        if (!file) return failure(file.error().message());
        if (auto copied = write_file_data(reader->get(), entry, file->get(), path, is_zip, guard); !copied) return copied;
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
  return from_writer(writer.finish());
}

}  // namespace corvane::archive
