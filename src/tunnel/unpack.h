// Unpacking the tunnel client's gzip tar archive into the data directory.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace pq::tunnel {

struct ArchiveMember {
  std::string name;                                  // as the archive spells it
  std::vector<std::string> parts;                    // below the destination; empty: skipped
  mode_t type = 0;                                   // AE_IFREG, AE_IFDIR, AE_IFLNK...
  std::optional<std::string> symlink;                // a symbolic link's target
  std::optional<std::vector<std::string>> hardlink;  // a hard link's earlier entry
};

struct CheckedArchive {
  std::string_view body;
  std::filesystem::path dest;  // the real folder, links resolved
  std::vector<ArchiveMember> members;
};

// Reads the whole archive without writing anything, and refuses what unpacking into dest
// must not make, judged against what dest holds now. Only regular files, folders and links
// that stay inside are made: a leading "/" is ignored and entries with a ".." part are
// skipped; a link that leads out (by where it really leads, through other links too), a
// path through a link, a hard link to anything but an earlier file of the archive, a link
// where the client or its nested folder is to be, and any other kind of entry are refused.
Result<CheckedArchive> check_frpc_archive(std::string_view body, const std::filesystem::path& dest);

// Permission bits are applied without set-id and sticky bits (the client's are 0755);
// existing files are replaced. Each file is written under a temporary name beside its place
// and renamed there once whole. Entries written before a failure stay.
Result<void> unpack_frpc_archive(const CheckedArchive& archive);

}  // namespace pq::tunnel
