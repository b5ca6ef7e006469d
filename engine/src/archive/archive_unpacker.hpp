#pragma once
// Reads an archive with libarchive and hands its entries to a TreeWriter, applying the entry rules
// of each format.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "archive/archive_format.hpp"

namespace corvane::archive {

// Why unpacking stopped: the reason's text, and whether the archive could not even be opened (for
// zip: its central directory could not be read).
struct UnpackFailure {
  bool while_opening = false;
  std::string reason;
};

// Unpacks the archive read from `archive_fd` into the folder `root_fd`, streaming: only one block of
// the (decompressed) archive is held at a time.
//
// Tar: an entry whose path holds ".." is skipped and a leading '/' is dropped. Zip: an entry that is
// absolute or climbs out of the root fails. Both: links that could lead out of the root, and hard
// links to anything but an entry unpacked before, fail; devices, FIFOs and sockets are skipped;
// modes keep their permission bits only; owners, extended attributes and ACLs are not restored.
// A tar.gz must be gzip data. A zip entry fails when its data disagrees with its declared size or
// CRC, or its local header with the central directory. Unpacking stops before a write would leave
// less than `min_free_bytes` free on the root's file system.
tl::expected<void, UnpackFailure> unpack_archive(int archive_fd, ArchiveFormat format, int root_fd,
                                                 std::uint64_t min_free_bytes);

}  // namespace corvane::archive
