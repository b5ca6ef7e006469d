/*
 * Unpacks archives whose entries try to leave the extraction folder, and archives cut short, each
 * in a fresh sandbox. A table pairs a builder for each archive with either the names that must
 * appear or the error that must come back. One loop then unpacks each archive and compares the
 * listing of the whole sandbox with what is expected, so a stray file fails the test wherever in
 * the sandbox it lands. The truncation test uses the same listing to show that a failed unpacking
 * leaves nothing behind.
 */
#include "archive/extract_archive.hpp"

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/archive_builder.hpp"
#include "archive/sandbox.hpp"

namespace corvane::archive {
namespace {

using test_support::ArchiveBuilder;
using test_support::read_file;
using ::testing::HasSubstr;

// Picks both the writer of the archive and its file name, which have to agree because the name
// decides how it is unpacked.
enum class Format { Tar, Zip };

// One hostile archive. Beside it the sandbox holds "outside/target", a file any escape would reach.
// Either the unpacking succeeds with exactly `inside` in `extracted`, or it fails with `reason` in
// its message; in both cases nothing else appears in the sandbox.
struct Case {
  const char* name;
  Format format;
  // Gets the sandbox root, since a link to the outside folder by absolute path can only be written
  // once that root is known.
  std::function<ArchiveBuilder(const std::filesystem::path& sandbox)> build;
  // Folders end in "/" and are listed in their own right, even when the archive names only a file
  // in them: "/etc/evil" gives both "etc/" and "etc/evil".
  std::set<std::string> inside;
  // Null means that the unpacking must succeed. Otherwise it is matched as a part of the message,
  // so a case can leave out text that changes from run to run, such as the sandbox path.
  const char* reason = nullptr;
  // Runs only after a success, for what a listing of names can't show: contents, file types and
  // permission bits.
  std::function<void(const std::filesystem::path& extracted)> check = nullptr;
};

// For tar cases whose other entries are skipped. The marker comes last in the archive, so its
// presence shows that the unpacking went on past them.
const std::set<std::string> only_marker = {"marker"};

// The two formats follow different rules for the same names. Tar skips an entry with a ".."
// component, even "a/../b" which would stay inside, and unpacks an absolute path below the folder
// without its leading slash. Zip resolves "a/../b" to "b", but fails the whole archive for a name
// that climbs out or is absolute. Links that lead outside, and writes below a link, fail the
// archive in both.
std::vector<Case> cases() {
  return {
      {"tar parent component", Format::Tar,
       [](auto&) { return ArchiveBuilder().file("../evil", "x").file("marker", "m"); }, only_marker},
      {"tar parent component inside the path", Format::Tar,
       [](auto&) { return ArchiveBuilder().file("a/../../evil", "x").file("a/../b", "x").file("marker", "m"); },
       only_marker},
      {"tar parent component to the outside file", Format::Tar,
       [](auto&) { return ArchiveBuilder().file("../outside/target", "overwritten").file("marker", "m"); },
       only_marker},
      {"tar absolute path lands inside", Format::Tar,
       [](auto&) { return ArchiveBuilder().file("/etc/evil", "x").file("marker", "m"); },
       {"etc/", "etc/evil", "marker"}, nullptr,
       [](auto& extracted) {
         EXPECT_EQ(read_file(extracted / "etc/evil"), "x");
         // The real /etc lies outside the sandbox, so the listing compared at the end of the test
         // could not reveal a file written there.
         EXPECT_FALSE(std::filesystem::exists("/etc/evil"));
       }},
      {"tar symlink to an absolute folder, then through it", Format::Tar,
       [](auto& sandbox) {
         // The link comes first, so that "link/evil" would land in the outside folder if the link
         // had been made and followed.
         return ArchiveBuilder().symlink("link", (sandbox / "outside").string()).file("link/evil", "x");
       },
       {}, "symbolic link 'link' points outside the extraction directory"},
      {"tar symlink to /etc, then through it", Format::Tar,
       [](auto&) { return ArchiveBuilder().symlink("link", "/etc").file("link/evil", "x"); }, {},
       "symbolic link 'link' points outside the extraction directory: '/etc'"},
      {"tar symlink climbing out, then through it", Format::Tar,
       [](auto&) { return ArchiveBuilder().symlink("link", "../..").file("link/evil", "x"); }, {},
       "symbolic link 'link' points outside the extraction directory: '../..'"},
      {"tar symlink climbing out from a subfolder", Format::Tar,
       [](auto&) { return ArchiveBuilder().symlink("a/b/link", "../../../outside/target"); }, {},
       "symbolic link 'a/b/link' points outside the extraction directory"},
      {"tar symlink that leaves only through another link", Format::Tar,
       [](auto&) { return ArchiveBuilder().symlink("self", ".").symlink("link", "self/../outside/target"); }, {},
       "symbolic link 'link' points outside the extraction directory: 'self/../outside/target'"},
      {"tar write below a link that stays inside", Format::Tar,
       [](auto&) { return ArchiveBuilder().directory("dir/").symlink("link", "dir").file("link/file", "x"); }, {},
       "'link/file' lies below the symbolic link 'link'"},
      {"tar hard link to /etc/passwd", Format::Tar,
       [](auto&) { return ArchiveBuilder().hard_link("passwd", "/etc/passwd"); }, {},
       "hard link 'passwd' points outside the extraction directory: '/etc/passwd'"},
      {"tar hard link to an outside file", Format::Tar,
       [](auto&) { return ArchiveBuilder().hard_link("h", "../outside/target"); }, {},
       "hard link 'h' points outside the extraction directory: '../outside/target'"},
      {"tar hard link through a link", Format::Tar,
       [](auto&) {
         // "link/file" would resolve to "dir/file", which is inside. It is refused all the same,
         // because the path to a hard link's target may not pass through a symbolic link.
         return ArchiveBuilder().file("dir/file", "x").symlink("link", "dir").hard_link("h", "link/file");
       },
       {}, "'link/file' lies below the symbolic link 'link'"},
      {"tar hard link to a symlink links the symlink itself", Format::Tar,
       [](auto&) { return ArchiveBuilder().file("file", "x").symlink("link", "file").hard_link("h", "link"); },
       {"file", "link", "h"}, nullptr,
       [](auto& extracted) { EXPECT_TRUE(S_ISLNK(lstat_of(extracted / "h").st_mode)); }},
      {"tar devices and FIFOs are skipped", Format::Tar,
       [](auto&) {
         // Even the "dev/" folder must be missing afterwards, since the expected listing holds the
         // marker alone.
         return ArchiveBuilder()
             .special("dev/null", S_IFCHR)
             .special("disk", S_IFBLK)
             .special("fifo", S_IFIFO)
             .file("marker", "m");
       },
       only_marker},
      {"tar setuid, setgid and sticky bits are dropped", Format::Tar,
       [](auto&) {
         // The leading octal digit carries the special bits: 4 is setuid, 2 setgid, 1 sticky, and
         // 3 in 03777 is setgid with sticky.
         return ArchiveBuilder()
             .file("setuid", "x", 04755)
             .file("setgid", "x", 02755)
             .directory("shared/", 03777)
             .directory("sticky/", 01777);
       },
       {"setuid", "setgid", "shared/", "sticky/"}, nullptr,
       [](auto& extracted) {
         // The mask 07777 keeps the special bits in the comparison, so a surviving setuid bit
         // would read 04755 and fail. With 0777 as the mask it would go unnoticed.
         EXPECT_EQ(lstat_of(extracted / "setuid").st_mode & 07777, 0755u);
         EXPECT_EQ(lstat_of(extracted / "setgid").st_mode & 07777, 0755u);
         EXPECT_EQ(lstat_of(extracted / "shared").st_mode & 07777, 0777u);
         EXPECT_EQ(lstat_of(extracted / "sticky").st_mode & 07777, 0777u);
       }},
      {"zip parent component", Format::Zip, [](auto&) { return ArchiveBuilder().file("../evil", "x"); }, {},
       "entry '../evil' lies outside the extraction directory"},
      {"zip parent component inside the path", Format::Zip,
       [](auto&) { return ArchiveBuilder().file("a/../../evil", "x"); }, {},
       "entry 'a/../../evil' lies outside the extraction directory"},
      {"zip parent component written with backslashes", Format::Zip,
       [](auto&) { return ArchiveBuilder().file("..\\outside\\target", "x"); }, {},
       "lies outside the extraction directory"},
      {"zip parent component that stays inside", Format::Zip,
       [](auto&) { return ArchiveBuilder().file("a/../b", "x"); }, {"b"}},
      {"zip absolute path", Format::Zip, [](auto&) { return ArchiveBuilder().file("/etc/evil", "x"); }, {},
       "entry '/etc/evil' lies outside the extraction directory"},
      {"zip symlink to /etc, then through it", Format::Zip,
       [](auto&) { return ArchiveBuilder().symlink("link", "/etc").file("link/evil", "x"); }, {},
       "symbolic link 'link' points outside the extraction directory: '/etc'"},
      {"zip symlink climbing out, then through it", Format::Zip,
       [](auto&) { return ArchiveBuilder().symlink("link", "../..").file("link/evil", "x"); }, {},
       "symbolic link 'link' points outside the extraction directory: '../..'"},
      {"zip write below a link that stays inside", Format::Zip,
       [](auto&) { return ArchiveBuilder().directory("dir/").symlink("link", "dir").file("link/file", "x"); }, {},
       "'link/file' lies below the symbolic link 'link'"},
      {"zip setuid bit is dropped", Format::Zip, [](auto&) { return ArchiveBuilder().file("setuid", "x", 04755); },
       {"setuid"}, nullptr,
       [](auto& extracted) { EXPECT_EQ(lstat_of(extracted / "setuid").st_mode & 07777, 0755u); }},
  };
}

TEST(Containment, NothingIsEverWrittenOutsideTheExtractionFolder) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case, so that files left by one can't show up in the listing of the
    // next.
    Sandbox sandbox;
    std::filesystem::create_directory(sandbox.root() / "outside");
    test_support::write_file(sandbox.root() / "outside/target", "untouched");
    const ArchiveBuilder builder = c.build(sandbox.root());
    const bool is_zip = c.format == Format::Zip;
    const auto archive = sandbox.archive(is_zip ? "app.zip" : "app.tar", is_zip ? builder.zip() : builder.tar());

    const auto result = extract_archive(archive, sandbox.extracted());

    // Starts with what the test itself put in the sandbox. For a failing case this stays the full
    // listing, so not even an empty "extracted/" may remain.
    std::set<std::string> expected = {is_zip ? "app.zip" : "app.tar", "outside/", "outside/target"};
    if (c.reason == nullptr) {
      // An ASSERT leaves the whole test, so the first case with the wrong outcome also ends the
      // run of those after it.
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(Sandbox::contents_of(sandbox.extracted()), c.inside);
      expected.insert("extracted/");
      // "marker" becomes "extracted/marker", as the final listing is relative to the sandbox root
      // rather than to the extraction folder.
      for (const std::string& path : c.inside) expected.insert("extracted/" + path);
      if (c.check) c.check(sandbox.extracted());
    } else {
      ASSERT_FALSE(result);
      EXPECT_THAT(result.error().message(), HasSubstr(c.reason));
    }
    // Covers the folder beside the extraction as well: a "../evil" that got through would be
    // listed as "evil".
    EXPECT_EQ(sandbox.contents(), expected);
    EXPECT_EQ(read_file(sandbox.root() / "outside/target"), "untouched");
    // A hard link to the target made elsewhere would leave its content as it was but raise its
    // link count to 2.
    EXPECT_EQ(lstat_of(sandbox.root() / "outside/target").st_nlink, 1u);
  }
}

TEST(Containment, TruncatedFileDataFailsAndLeavesNothing) {
  for (const char* file_name : {"app.tar", "app.tar.gz", "app.zip"}) {
    SCOPED_TRACE(file_name);
    Sandbox sandbox;
    ArchiveBuilder builder;
    // The second file is large enough for a cut at byte 100000 to fall within its data: in a tar
    // that data starts after about 1.5 KiB of headers and the padded first file.
    builder.file("first", "complete").file("second", std::string(200000, 'y'));
    const std::string_view name(file_name);
    // Stored, not deflated: 200000 equal letters would shrink to far less than 100000 bytes, and
    // the cut would then remove nothing. The gzip stream does shrink that way, hence its cut at
    // 300.
    const std::string whole = name.ends_with(".zip") ? builder.zip(test_support::ZipMethod::Store)
                              : name.ends_with(".gz") ? builder.tar_gz()
                                                      : builder.tar();
    // A zip cut anywhere loses its central directory; a tar stream cut in the middle of "second".
    const auto archive = sandbox.archive(file_name, test_support::truncated(whole, name.ends_with(".gz") ? 300 : 100000));
    const auto result = extract_archive(archive, sandbox.extracted());
    ASSERT_FALSE(result);
    // "first" was complete ahead of the cut in the tar streams, yet it must not remain either.
    EXPECT_EQ(sandbox.contents(), std::set<std::string>{file_name});
  }
}

}  // namespace
}  // namespace corvane::archive
