// Archive unpacking: the input unpacked as tar, tar.gz or zip into a temporary folder, as the
// artifact cache does. Whatever the bytes, nothing may appear, change or vanish outside the
// extraction folder (a canary file beside it keeps its content and its one link), no temporary
// folder may be left behind, and after a success every path inside it, symlinks followed, must stay
// inside it and carry permission bits only.
//
// The first byte chooses the form: 0 the rest as a .tar, 1 the rest gzip-compressed by the harness
// as a .tar.gz (so the fuzzer reaches the tar reader behind the gzip), 2 the rest as a .tar.gz,
// 3 the rest as a .zip.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "support/fuzz_support.hpp"
#include "archive/extract_archive.hpp"

namespace {

using namespace corvane;
namespace fs = std::filesystem;
constexpr const char* kName = "archive_fuzz";

std::string gzip(std::string_view bytes) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fuzz::fail(kName, "zlib");
  std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) fuzz::fail(kName, "gzip");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) fuzz::fail(kName, "cannot write " + path.string());
}

bool inside(const fs::path& path, const fs::path& root) {
  const auto [end, _] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return end == root.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const std::uint8_t form = input.byte() % 4;
  const std::string_view rest = input.rest();
  static const char* const names[] = {"service.tar", "service.tar.gz", "service.tgz", "service.zip"};

  fuzz::TempFolder folder("corvane-archive-fuzz");
  const fs::path root = fs::canonical(folder.path());
  const fs::path outside = root / "outside";
  const fs::path canary = outside / "canary";
  const fs::path cache = root / "cache";
  const fs::path archive = cache / names[form];
  const fs::path work = cache / "work";
  const fs::path extracted = work / "extracted";
  fs::create_directories(outside);
  fs::create_directories(work);
  write_file(canary, "canary");
  write_file(archive, form == 1 ? gzip(rest) : std::string(rest));

  archive::ExtractLimits limits;
  limits.min_free_bytes = 1 << 20;
  const auto result = archive::extract_archive(archive, extracted, limits);

  const std::set<fs::path> fixed = {outside, canary, cache, archive, work};
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) fuzz::fail(kName, "walking the folder: " + error.message());
    const fs::path& path = it->path();
    if (fixed.count(path) != 0) continue;
    if (!result) fuzz::fail(kName, "left behind after a failure: " + path.string() + " (" + result.error().to_string() + ")");
    if (path != extracted && !inside(path, extracted)) fuzz::fail(kName, "written outside the folder: " + path.string());
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) fuzz::fail(kName, "lstat " + path.string());
    if ((info.st_mode & 07000) != 0) fuzz::fail(kName, "special mode bits on " + path.string());
    if (S_ISLNK(info.st_mode)) {
      const fs::path resolved = fs::weakly_canonical(path, error);
      if (error == std::errc::too_many_symbolic_link_levels) continue;  // a loop inside leads nowhere
      if (error || !inside(resolved, extracted)) {
        fuzz::fail(kName, "a link leading out: " + path.string() + " -> " + fs::read_symlink(path, error).string());
      }
    }
  }
  for (const fs::path& path : fixed) {
    if (!fs::exists(fs::symlink_status(path))) fuzz::fail(kName, "gone: " + path.string());
  }
  struct stat info {};
  if (::lstat(canary.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    fuzz::fail(kName, "the canary was linked to or replaced");
  }
  std::ifstream in(canary, std::ios::binary);
  if (std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) != "canary") {
    fuzz::fail(kName, "the canary changed");
  }
  if (result && !fs::is_directory(fs::symlink_status(extracted))) fuzz::fail(kName, "success without the folder");
  return 0;
}
