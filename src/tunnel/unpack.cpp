#include "tunnel/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/common/files.h"
#include "tunnel/platform_names.h"

namespace pq::tunnel {
namespace {

namespace fs = std::filesystem;
using Parts = std::vector<std::string>;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReadDeleter>;
using Writer = std::unique_ptr<archive, WriteDeleter>;

constexpr const char* kRefused = "解压被拒绝: ";

std::string archive_text(archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? text : fallback;
}

// The writer's text with the system's cause, which it keeps apart ("Write failed").
std::string write_failure(archive* writer) {
  std::string text = archive_text(writer, "write failed");
  const int error = archive_errno(writer);
  if (error > 0 && text.find(std::strerror(error)) == std::string::npos)
    text += std::string(": ") + std::strerror(error);
  return text;
}

Result<Reader> open_archive(std::string_view body) {
  Reader reader(archive_read_new());
  if (!reader) return fail("无法创建解压器");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), body.data(), body.size()) != ARCHIVE_OK) {
    return fail(archive_text(reader.get(), "invalid gzip archive"));
  }
  return reader;
}

// False at the end of the archive.
Result<bool> next_header(archive* reader, archive_entry** entry) {
  int rc = archive_read_next_header(reader, entry);
  if (rc == ARCHIVE_EOF) return false;
  if (rc < ARCHIVE_WARN) return fail(archive_text(reader, "invalid tar archive"));
  // Plain tar or another compression is not what the service sends.
  if (archive_filter_code(reader, 0) != ARCHIVE_FILTER_GZIP) return fail("invalid gzip header");
  return true;
}

Result<void> copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) return fail(archive_text(reader, "truncated archive"));
    // A write that failed (a full disk) is only a warning to libarchive; it leaves a hole.
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return fail(write_failure(writer));
  }
}

// The parts of a path, "" and "." dropped; ".." kept.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

// A path inside the archive below the destination (so a leading "/" is ignored);
// nullopt when a part is "..".
std::optional<Parts> archive_path_parts(std::string_view path) {
  Parts parts;
  for (auto part : split_path(path)) {
    if (part == "..") return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

std::string join_parts(const Parts& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// What the destination will hold, as far as the checks need it.
struct Layout {
  const fs::path& dest;
  std::set<std::string> links;    // every path an archive link takes, in any order
  std::set<std::string> entries;  // every path an archive entry takes

  bool link_on_disk(const std::string& path) const {
    struct stat st;
    return !entries.contains(path) && ::lstat((dest / path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }
  // Whether a folder above `parts` is, or will be, a link.
  bool through_a_link(const Parts& parts) const {
    std::string prefix;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      prefix += (i ? "/" : "") + parts[i];
      if (links.contains(prefix) || link_on_disk(prefix)) return true;
    }
    return false;
  }
};

// Follows the target from the link's folder. Every folder it passes through must be a real
// one, neither an archive link nor one already on disk, so that the text says where the link
// really leads; it may end on an archive link, which is judged by its own target.
bool leads_inside(const Parts& link, std::string_view target, const Layout& layout) {
  if (target.empty() || target.front() == '/') return false;
  Parts where(link.begin(), link.end() - 1);
  auto steps = split_path(target);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i] == "..") {
      if (where.empty()) return false;
      where.pop_back();
      continue;
    }
    where.emplace_back(steps[i]);
    std::string path = join_parts(where);
    bool last = i + 1 == steps.size();
    if (layout.links.contains(path) ? !last : layout.link_on_disk(path)) return false;
  }
  return true;
}

Result<std::vector<ArchiveMember>> read_members(std::string_view body) {
  auto reader = open_archive(body);
  if (!reader) return fail(reader.error());
  std::vector<ArchiveMember> members;
  archive_entry* entry = nullptr;
  for (;;) {
    auto more = next_header(reader->get(), &entry);
    if (!more) return fail(more.error());
    if (!more.value()) return members;
    ArchiveMember m;
    const char* name = archive_entry_pathname(entry);
    m.name = name ? name : "";
    if (auto parts = archive_path_parts(m.name); name && parts) m.parts = std::move(*parts);
    m.type = archive_entry_filetype(entry);
    if (const char* target = archive_entry_symlink(entry)) m.symlink = target;
    if (const char* earlier = archive_entry_hardlink(entry)) m.hardlink = archive_path_parts(earlier).value_or(Parts{});
    members.push_back(std::move(m));
    if (archive_read_data_skip(reader->get()) < ARCHIVE_WARN) {
      return fail(archive_text(reader->get(), "truncated archive"));
    }
  }
}

const std::set<std::string>& client_places() {
  static const std::set<std::string> places{frpc_platform_file_name(), frpc_nested_folder_name(),
                                            frpc_nested_folder_name() + "/frpc"};
  return places;
}

Result<void> vet_members(const std::vector<ArchiveMember>& members, const fs::path& dest) {
  Layout layout{dest, {}, {}};
  for (const auto& m : members) {
    if (m.parts.empty()) continue;
    layout.entries.insert(join_parts(m.parts));
    if (m.type == AE_IFLNK && !m.hardlink) layout.links.insert(join_parts(m.parts));
  }

  enum class Kind { File, Other };
  std::map<std::string, Kind> made;
  for (const auto& m : members) {
    if (m.parts.empty()) continue;
    const std::string path = join_parts(m.parts);
    if (layout.through_a_link(m.parts)) return fail(kRefused + ("路径经过链接: " + m.name));
    if (m.hardlink) {
      const std::string earlier = join_parts(*m.hardlink);
      auto it = made.find(earlier);
      if (it == made.end() || it->second != Kind::File || layout.through_a_link(*m.hardlink)) {
        return fail(kRefused + ("硬链接必须指向归档中之前的文件: " + m.name));
      }
      made[path] = Kind::File;
      continue;
    }
    switch (m.type) {
      case AE_IFREG:
        made[path] = Kind::File;
        break;
      case AE_IFDIR:
        made[path] = Kind::Other;
        break;
      case AE_IFLNK:
        if (client_places().contains(path)) return fail(kRefused + ("frpc 程序的路径不能是链接: " + m.name));
        if (!m.symlink || !leads_inside(m.parts, *m.symlink, layout)) {
          return fail(kRefused + ("链接指向数据目录之外: " + m.name + " -> " + m.symlink.value_or("")));
        }
        made[path] = Kind::Other;
        break;
      default:
        return fail(kRefused + ("不支持的文件类型: " + m.name));
    }
  }
  return {};
}

}  // namespace

Result<CheckedArchive> check_frpc_archive(std::string_view body, const fs::path& dest) {
  std::error_code ec;
  // A data directory reached through a link must not trip the link checks.
  fs::path base = fs::canonical(dest, ec);
  if (ec) return fail(ec.message());
  auto members = read_members(body);
  if (!members) return fail(members.error());
  if (auto vetted = vet_members(members.value(), base); !vetted) return fail(vetted.error());
  return CheckedArchive{body, std::move(base), std::move(members.value())};
}

namespace {

Result<void> write_entry(archive* reader, archive* writer, archive_entry* entry) {
  if (archive_write_header(writer, entry) < ARCHIVE_WARN) return fail(archive_text(writer, "write failed"));
  if (archive_entry_size(entry) > 0) {
    if (auto r = copy_data(reader, writer); !r) return r;
  }
  if (archive_write_finish_entry(writer) < ARCHIVE_WARN) return fail(write_failure(writer));
  return {};
}

// A whole file takes its place in one rename, after its bytes reached the disk.
Result<void> settle(const fs::path& temp, const fs::path& place, const std::string& name) {
  int error = 0;
  {
    platform::UniqueFd file(::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file || ::fsync(file.get()) != 0) error = errno;
  }
  if (!error && ::rename(temp.c_str(), place.c_str()) != 0) error = errno;
  if (!error) return {};
  ::unlink(temp.c_str());
  return fail("无法写入文件: " + name + ": " + std::strerror(error));
}

}  // namespace

Result<void> unpack_frpc_archive(const CheckedArchive& checked) {
  auto reader = open_archive(checked.body);
  if (!reader) return fail(reader.error());
  Writer writer(archive_write_disk_new());
  if (!writer) return fail("无法创建解压器");
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  archive_entry* entry = nullptr;
  for (const auto& m : checked.members) {
    auto more = next_header(reader->get(), &entry);
    if (!more) return fail(more.error());
    if (!more.value()) return fail("truncated archive");
    if (m.parts.empty()) continue;
    const std::string path = join_parts(m.parts);
    const fs::path place = checked.dest / path;
    // Files are written under a temporary name, so that no failure and no killed launcher
    // leaves a partial file under the name, and the old client runs until the new is whole.
    const bool whole_file = m.type == AE_IFREG && !m.hardlink;
    const fs::path written = whole_file ? platform::temporary_path(place) : place;
    archive_entry_copy_pathname(entry, written.c_str());
    if (m.hardlink) archive_entry_copy_hardlink(entry, (checked.dest / join_parts(*m.hardlink)).c_str());
    // The client is runnable from the moment it has its name.
    archive_entry_set_perm(entry, client_places().contains(path) ? 0755 : archive_entry_perm(entry) & 0777);
    if (auto r = write_entry(reader->get(), writer.get(), entry); !r) {
      if (whole_file) ::unlink(written.c_str());
      return r;
    }
    if (whole_file) {
      if (auto r = settle(written, place, m.name); !r) return r;
    }
  }
  if (archive_write_close(writer.get()) < ARCHIVE_WARN) return fail(archive_text(writer.get(), "write failed"));
  return {};
}

}  // namespace pq::tunnel
