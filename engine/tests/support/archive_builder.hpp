#pragma once
// Builds tar, tar.gz and zip archives in memory for tests, with any entries a hostile or careless
// archive could hold: arbitrary names, links anywhere, devices, FIFOs, odd modes.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support {

// Zip compression methods by their number in the zip format.
enum class ZipMethod : std::uint16_t { Store = 0, Deflate = 8, Bzip2 = 12, Lzma = 14, Zstd = 93, Xz = 95 };

class ArchiveBuilder {
 public:
  static constexpr std::time_t default_mtime = 1'600'000'000;

  ArchiveBuilder& file(std::string name, std::string content, mode_t mode = 0644, std::time_t mtime = default_mtime);
  // A file of `size` zero bytes, written in pieces so that the content is never held whole.
  ArchiveBuilder& zero_file(std::string name, std::uint64_t size);
  ArchiveBuilder& directory(std::string name, mode_t mode = 0755, std::time_t mtime = default_mtime);
  ArchiveBuilder& symlink(std::string name, std::string target, std::time_t mtime = default_mtime);
  ArchiveBuilder& hard_link(std::string name, std::string target);
  // `type` is S_IFCHR, S_IFBLK or S_IFIFO (tar has no way to store a socket).
  ArchiveBuilder& special(std::string name, mode_t type);

  std::string tar() const;
  std::string tar_gz() const;
  // Through libarchive's zip writer, which offers Store and Deflate only.
  std::string zip(ZipMethod method = ZipMethod::Deflate) const;
  // Written by hand, for the methods libarchive can read but not write. Files and directories only.
  std::string zip_by_hand(ZipMethod method) const;

 private:
  enum class Kind { File, ZeroFile, Directory, Symlink, HardLink, Special };
  struct Entry {
    Kind kind;
    std::string name;
    std::string data;  // content, or the link target
    mode_t mode;
    std::time_t mtime;
    std::uint64_t zero_size = 0;
  };
  std::string write_with_libarchive(int format, const char* options, bool gzip) const;

  std::vector<Entry> entries_;
};

// A zip file entry whose headers declare whatever the test wants, true or not. Unset declarations
// are the truth.
struct ForgedZipEntry {
  std::string name;
  std::string content;
  ZipMethod method = ZipMethod::Store;  // Store or Deflate
  std::optional<std::uint64_t> local_size;
  std::optional<std::uint64_t> central_size;
  std::optional<std::uint32_t> local_crc;
  std::optional<std::uint32_t> central_crc;
  // Sizes in a ZIP64 extra field of both headers, the 32-bit fields set to 0xFFFFFFFF.
  bool zip64 = false;
  // General-purpose bit 3: the local header declares CRC and sizes 0 and a data descriptor follows
  // the data, so readers take both from the central directory.
  bool sizes_after_data = false;
};

std::string forged_zip(const std::vector<ForgedZipEntry>& entries);

// The first `keep` bytes.
std::string truncated(std::string bytes, std::size_t keep);

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace corvane::test_support
