/*
 * Produces archive bytes in memory by two routes. ArchiveBuilder collects entries in order and
 * then either feeds them to libarchive, for tar and for stored or deflated zip, or lays out the
 * zip records itself, using libarchive just to compress the content. forged_zip builds records by
 * hand as well, so that the local header, the central directory and the data can disagree. Both
 * zip writers fill two strings side by side, the local records and the central directory, and join
 * them at the end, when the offset of the directory is known.
 */
#include "support/archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace corvane::test_support {

namespace {

// These deleters free the libarchive objects on every way out, including when check() throws
// halfway through an archive.
struct ArchiveWriteFree {
  void operator()(struct archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
  void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ArchiveWriter = std::unique_ptr<struct archive, ArchiveWriteFree>;
using ArchiveEntry = std::unique_ptr<archive_entry, EntryFree>;

// The client pointer is the output string handed to archive_write_open. Returning the full length
// tells libarchive that the whole buffer was taken.
la_ssize_t append_to_string(struct archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// Libarchive's statuses fall below zero as they get worse, so a warning passes here and anything
// more serious throws. The error text can be null, hence the fallback.
void check(struct archive* writer, int status, const char* what) {
  if (status < ARCHIVE_WARN) {
    const char* text = archive_error_string(writer);
    throw std::runtime_error(std::string(what) + ": " + (text ? text : "unknown error"));
  }
}

std::uint32_t crc32_of(std::string_view data) {
  // The inner call with a null buffer returns zlib's starting value. The length is narrowed to
  // uInt, so the data must be shorter than 4 GiB.
  return static_cast<std::uint32_t>(
      ::crc32(::crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// One whole stream of the filter, as libarchive's raw writer produces it.
std::string compress(std::string_view data, ZipMethod method) {
  // Declared first so that it outlives the writer, whose destruction may still write into it.
  std::string out;
  ArchiveWriter writer(archive_write_new());
  // The raw format adds no headers of its own, which leaves just the filter's stream in the
  // output.
  archive_write_set_format_raw(writer.get());
  switch (method) {
    case ZipMethod::Bzip2: archive_write_add_filter_bzip2(writer.get()); break;
    case ZipMethod::Lzma: archive_write_add_filter_lzma(writer.get()); break;
    case ZipMethod::Zstd: archive_write_add_filter_zstd(writer.get()); break;
    case ZipMethod::Xz: archive_write_add_filter_xz(writer.get()); break;
    // Nothing has been opened yet at this point, so returning or throwing here just frees the
    // unused writer.
    case ZipMethod::Store: return std::string(data);
    case ZipMethod::Deflate: throw std::runtime_error("deflate is written by libarchive's zip writer");
  }
  // Zero turns off output blocking, so the stream isn't padded to a block size that would count as
  // compressed data.
  archive_write_set_bytes_per_block(writer.get(), 0);
  check(writer.get(), archive_write_open(writer.get(), &out, nullptr, append_to_string, nullptr), "open");
  // The raw format takes a single regular file. Its name doesn't reach the output.
  ArchiveEntry entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), "data");
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
  check(writer.get(), archive_write_header(writer.get(), entry.get()), "header");
  if (!data.empty()) archive_write_data(writer.get(), data.data(), data.size());
  // Closing flushes what the filter still holds, so the output is complete only after this call.
  check(writer.get(), archive_write_close(writer.get()), "close");
  if (method == ZipMethod::Lzma) {
    // Zip stores LZMA without the .lzma header's size field: a 4-byte version and properties-size
    // prefix, then the 5 property bytes, then the stream (which ends with an end marker).
    std::string zip_form("\x10\x02\x05\x00", 4);
    zip_form.append(out, 0, 5);
    // The .lzma header is 13 bytes long, 5 of properties and 8 of size, so the stream itself
    // starts at offset 13.
    zip_form.append(out, 13, std::string::npos);
    return zip_form;
  }
  return out;
}

// Zip numbers are little-endian: 0x1234 is written as 34 12. The wider versions write their low
// half first, so 0x04034b50 comes out as 50 4B 03 04, the "PK" signature.
void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

// Zip's deflate: a raw stream without zlib's or gzip's framing.
std::string raw_deflate(std::string_view data) {
  z_stream stream{};
  // Negative window bits ask zlib for a raw stream; 15 is the largest window, 32 KiB.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The buffer holds the worst case, so one call with Z_FINISH can reach the end of the stream.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // The cast is there for zlib's non-const field; deflate only reads its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // The size is taken before deflateEnd, and the status is tested after it, so the stream's memory
  // is released on failure too.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

// The adding methods just record an entry and return the builder for chaining. Names aren't
// checked or made unique here, and order is kept. Since the writing methods are const, one builder
// can produce several formats.
ArchiveBuilder& ArchiveBuilder::file(std::string name, std::string content, mode_t mode, std::time_t mtime) {
  entries_.push_back({Kind::File, std::move(name), std::move(content), mode, mtime});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::zero_file(std::string name, std::uint64_t size) {
  entries_.push_back({Kind::ZeroFile, std::move(name), {}, 0644, default_mtime, size});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::directory(std::string name, mode_t mode, std::time_t mtime) {
  entries_.push_back({Kind::Directory, std::move(name), {}, mode, mtime});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::symlink(std::string name, std::string target, std::time_t mtime) {
  entries_.push_back({Kind::Symlink, std::move(name), std::move(target), 0777, mtime});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::hard_link(std::string name, std::string target) {
  entries_.push_back({Kind::HardLink, std::move(name), std::move(target), 0644, default_mtime});
  return *this;
}
ArchiveBuilder& ArchiveBuilder::special(std::string name, mode_t type) {
  // The file type travels in the mode's high bits; write_with_libarchive splits it from the
  // permissions again.
  entries_.push_back({Kind::Special, std::move(name), {}, type | 0644, default_mtime});
  return *this;
}

// Writes each recorded entry as a header followed by its data, if it has any. Any libarchive
// failure that check() sees is thrown, with the entry's name as context inside the loop.
std::string ArchiveBuilder::write_with_libarchive(int format, const char* options, bool gzip) const {
  std::string out;
  ArchiveWriter writer(archive_write_new());
  check(writer.get(), archive_write_set_format(writer.get(), format), "format");
  if (gzip) check(writer.get(), archive_write_add_filter_gzip(writer.get()), "gzip");
  if (options != nullptr) check(writer.get(), archive_write_set_options(writer.get(), options), "options");
  check(writer.get(), archive_write_open(writer.get(), &out, nullptr, append_to_string, nullptr), "open");
  for (const Entry& wanted : entries_) {
    ArchiveEntry entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), wanted.name.c_str());
    archive_entry_set_mtime(entry.get(), wanted.mtime, 0);
    switch (wanted.kind) {
      case Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(wanted.data.size()));
        break;
      case Kind::ZeroFile:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(wanted.zero_size));
        break;
      case Kind::Directory: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
      case Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), wanted.data.c_str());
        break;
      case Kind::HardLink:
        // A hard link is a regular entry with a link target and no body, since the content belongs
        // to the entry it names.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), wanted.data.c_str());
        archive_entry_set_size(entry.get(), 0);
        break;
      case Kind::Special:
        archive_entry_set_filetype(entry.get(), wanted.mode & S_IFMT);
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
    }
    // The mask drops the type bits that special() stores in the mode, but keeps setuid, setgid and
    // sticky.
    archive_entry_set_perm(entry.get(), wanted.mode & 07777);
    check(writer.get(), archive_write_header(writer.get(), entry.get()), wanted.name.c_str());
    if (wanted.kind == Kind::File && !wanted.data.empty()) {
      if (archive_write_data(writer.get(), wanted.data.data(), wanted.data.size()) < 0) {
        // The write returned a negative count, so a fatal status is passed on to make check()
        // throw with the writer's own message.
        check(writer.get(), ARCHIVE_FATAL, wanted.name.c_str());
      }
    }
    if (wanted.kind == Kind::ZeroFile) {
      // One 1 MiB buffer is reused for the whole file: a size of 2.5 MiB goes out as 1, 1 and 0.5
      // MiB.
      const std::string zeros(1 << 20, '\0');
      for (std::uint64_t left = wanted.zero_size; left > 0;) {
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        if (archive_write_data(writer.get(), zeros.data(), piece) < 0) check(writer.get(), ARCHIVE_FATAL, wanted.name.c_str());
        left -= piece;
      }
    }
  }
  // The end of the archive, such as a zip's central directory, is written on close. Closing
  // explicitly also reports errors that the deleter would drop.
  check(writer.get(), archive_write_close(writer.get()), "close");
  return out;
}

std::string ArchiveBuilder::tar() const { return write_with_libarchive(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, nullptr, false); }

std::string ArchiveBuilder::tar_gz() const {
  return write_with_libarchive(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, nullptr, true);
}

std::string ArchiveBuilder::zip(ZipMethod method) const {
  // Methods that libarchive's zip writer doesn't offer go to the handwritten version, so their
  // entries may only be files and directories.
  if (method != ZipMethod::Store && method != ZipMethod::Deflate) return zip_by_hand(method);
  return write_with_libarchive(ARCHIVE_FORMAT_ZIP,
                               method == ZipMethod::Store ? "zip:compression=store" : "zip:compression=deflate", false);
}

// For each entry, appends a local header with its data to one string and the matching directory
// record to another. Passing Deflate throws from compress() as soon as a file is met.
std::string ArchiveBuilder::zip_by_hand(ZipMethod method) const {
  std::string out;
  std::string central;
  std::uint16_t count = 0;
  for (const Entry& wanted : entries_) {
    if (wanted.kind != Kind::File && wanted.kind != Kind::Directory) {
      throw std::runtime_error("zip_by_hand writes files and directories only");
    }
    const bool is_file = wanted.kind == Kind::File;
    const std::string stored = is_file ? compress(wanted.data, method) : std::string();
    // The enum's values are the format's own method numbers, so a cast gives the header field.
    // Directories have no data and are marked as stored.
    const std::uint16_t stored_method = is_file ? static_cast<std::uint16_t>(method) : 0;
    // For LZMA this flag says that the stream ends with an end marker, as the one from compress()
    // does.
    const std::uint16_t flags = stored_method == static_cast<std::uint16_t>(ZipMethod::Lzma) ? 0x0002 : 0;
    // Zip checksums cover the uncompressed content, not the stored bytes.
    const std::uint32_t crc = crc32_of(wanted.data);
    const std::uint32_t unix_mode = (is_file ? S_IFREG : S_IFDIR) | (wanted.mode & 07777);
    // The extended-timestamp field carries the exact modification time in seconds.
    std::string extra;
    put16(extra, 0x5455);
    // Five bytes follow: a flag byte whose lowest bit announces a modification time, then the
    // 32-bit time.
    put16(extra, 5);
    extra.push_back(1);
    put32(extra, static_cast<std::uint32_t>(wanted.mtime));
    // Must be taken before the local header is appended, because the directory record points to
    // the header's first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, 63);
    put16(out, flags);
    put16(out, stored_method);
    put16(out, 0);  // DOS time
    put16(out, 0x21);  // DOS date 1980-01-01
    put32(out, crc);
    // The compressed size comes first, then the uncompressed one.
    put32(out, static_cast<std::uint32_t>(stored.size()));
    put32(out, static_cast<std::uint32_t>(wanted.data.size()));
    put16(out, static_cast<std::uint16_t>(wanted.name.size()));
    put16(out, static_cast<std::uint16_t>(extra.size()));
    out += wanted.name;
    out += extra;
    out += stored;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 63);  // made by Unix
    put16(central, 63);
    put16(central, flags);
    put16(central, stored_method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, static_cast<std::uint32_t>(stored.size()));
    put32(central, static_cast<std::uint32_t>(wanted.data.size()));
    put16(central, static_cast<std::uint16_t>(wanted.name.size()));
    put16(central, static_cast<std::uint16_t>(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    // Unix hosts keep the mode in the upper half of the external attributes: a 0644 file is
    // 0x81A4, stored as 0x81A40000.
    put32(central, unix_mode << 16);
    put32(central, offset);
    central += wanted.name;
    central += extra;
    ++count;
  }
  // Measured before the directory is appended, so it is the position where the directory starts.
  const std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice: entries on this disk and entries in total, which agree for a
  // single-part archive.
  put16(out, count);
  put16(out, count);
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

// Lays out records as zip_by_hand does, but the CRC and uncompressed size can be forged separately
// in the local header and the directory. The compressed size has no override.
std::string forged_zip(const std::vector<ForgedZipEntry>& entries) {
  std::string out;
  std::string central;
  for (const ForgedZipEntry& wanted : entries) {
    const std::string stored = wanted.method == ZipMethod::Deflate ? raw_deflate(wanted.content) : wanted.content;
    const std::uint32_t crc = crc32_of(wanted.content);
    const std::uint16_t flags = wanted.sizes_after_data ? 0x0008 : 0;
    const std::uint64_t true_size = wanted.content.size();
    // Deferred sizes win over a forged local_size, which is then ignored. Otherwise 5 bytes of
    // content with local_size 9 declare 9 here, while the directory still says 5 unless
    // central_size is set.
    const std::uint64_t local_size = wanted.sizes_after_data ? 0 : wanted.local_size.value_or(true_size);
    const std::uint64_t local_stored = wanted.sizes_after_data ? 0 : stored.size();
    const std::uint32_t local_crc = wanted.sizes_after_data ? 0 : wanted.local_crc.value_or(crc);
    const std::uint64_t central_size = wanted.central_size.value_or(true_size);
    const std::uint32_t central_crc = wanted.central_crc.value_or(crc);
    // The ZIP64 field puts the uncompressed size before the compressed one, the reverse of the
    // 32-bit fields that put_sizes writes. Its 16 bytes are those two 64-bit numbers.
    const auto sizes_extra = [&](std::uint64_t size, std::uint64_t stored_size) {
      std::string extra;
      if (!wanted.zip64) return extra;
      put16(extra, 0x0001);
      put16(extra, 16);
      put64(extra, size);
      put64(extra, stored_size);
      return extra;
    };
    const auto put_sizes = [&](std::string& header, std::uint64_t size, std::uint64_t stored_size) {
      put32(header, wanted.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(stored_size));
      put32(header, wanted.zip64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size));
    };
    const std::string local_extra = sizes_extra(local_size, local_stored);
    const std::string central_extra = sizes_extra(central_size, stored.size());
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());

    put32(out, 0x04034b50);
    put16(out, 45);
    put16(out, flags);
    put16(out, static_cast<std::uint16_t>(wanted.method));
    put16(out, 0);
    put16(out, 0x21);
    put32(out, local_crc);
    put_sizes(out, local_size, local_stored);
    put16(out, static_cast<std::uint16_t>(wanted.name.size()));
    put16(out, static_cast<std::uint16_t>(local_extra.size()));
    out += wanted.name;
    out += local_extra;
    out += stored;
    if (wanted.sizes_after_data) {
      put32(out, 0x08074b50);
      // The descriptor repeats the directory's declarations, so a forged central CRC or size
      // appears in both places.
      put32(out, central_crc);
      put32(out, static_cast<std::uint32_t>(stored.size()));
      put32(out, static_cast<std::uint32_t>(central_size));
    }

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 45);
    put16(central, 45);
    put16(central, flags);
    put16(central, static_cast<std::uint16_t>(wanted.method));
    put16(central, 0);
    put16(central, 0x21);
    put32(central, central_crc);
    put_sizes(central, central_size, stored.size());
    put16(central, static_cast<std::uint16_t>(wanted.name.size()));
    put16(central, static_cast<std::uint16_t>(central_extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    // Every forged entry is a regular file with mode 0644, shifted into the Unix half of the
    // attributes.
    put32(central, (S_IFREG | 0644u) << 16);
    put32(central, offset);
    central += wanted.name;
    central += central_extra;
  }
  const std::uint32_t central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put16(out, static_cast<std::uint16_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

std::string truncated(std::string bytes, std::size_t keep) {
  // Without the minimum, a keep beyond the end would make resize pad the string with NUL bytes.
  bytes.resize(std::min(keep, bytes.size()));
  return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in an error state that the write doesn't clear, so this check
  // covers both.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // If the file can't be opened nothing is copied, so the result is an empty string and no
  // exception.
  content << in.rdbuf();
  return content.str();
}

}  // namespace corvane::test_support
