// Any bytes as the downloaded tunnel client archive, checked and unpacked into a scratch
// data directory that already holds what earlier archives or the user may have left:
// links to the folder itself, to a file outside and to a folder outside.
//
// Whatever the archive, nothing outside the data directory is written, changed, moved or
// removed (fs_guard sees every such call, libarchive's included, and the outside folder is
// compared before and after), no special file is made, and every link the archive made
// leads inside.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "fs_guard.h"
#include "scratch.h"
#include "tunnel/platform_names.h"
#include "tunnel/unpack.h"

namespace fs = std::filesystem;
using pq::fuzz::resolve_path;

namespace {

struct Sandbox {
  fs::path root, data, outside;
};

Sandbox& sandbox() {
  static Sandbox box;
  return box;
}

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "archive fuzz fault: %s\n", what.c_str());
  std::abort();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Type, mode, size, time and content (of files) or target (of links) of everything below.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string facts = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                        std::to_string(st.st_mtim.tv_sec) + " " + std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode)) facts += " " + read_all(it->path());
    if (S_ISLNK(st.st_mode)) facts += " -> " + fs::read_symlink(it->path(), ec).string();
    found[it->path().lexically_relative(root).string()] = facts;
  }
  return found;
}

void write_file(const fs::path& path, const std::string& text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

// The data directory's links that were there before the archive.
const std::map<std::string, std::string> kLeftLinks = {
    {"s1", "."},                      // the folder itself
    {"victim", "../outside/victim"},  // a file outside
    {"out", "../outside"},            // a folder outside
};

void lay_out() {
  const Sandbox& box = sandbox();
  pq::fuzz::remove_tree(box.data);
  fs::create_directories(box.data / "frpc");
  fs::create_directories(box.data / "config");
  write_file(box.data / "config.json", "{}", 0644);
  for (const auto& [name, target] : kLeftLinks) fs::create_symlink(target, box.data / name);
}

void check_tree() {
  const Sandbox& box = sandbox();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(box.data, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const std::string name = it->path().lexically_relative(box.data).string();
    if (S_ISLNK(st.st_mode)) {
      auto left = kLeftLinks.find(name);
      std::string target = fs::read_symlink(it->path(), ec).string();
      if (left != kLeftLinks.end() && left->second == target) continue;
      std::string leads = resolve_path(it->path().string(), true);
      std::string root = box.data.string();
      if (leads != root && !leads.starts_with(root + "/"))
        fault("a link that leads outside: " + name + " -> " + target);
    } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      fault("a special file: " + name);
    }
  }
}

// A gzip tar archive holding one small file.
std::string one_file_archive() {
  std::string out(4096, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  archive_entry* entry = archive_entry_new();
  archive_entry_set_pathname(entry, "probe");
  archive_entry_set_filetype(entry, AE_IFREG);
  archive_entry_set_perm(entry, 0644);
  archive_entry_set_size(entry, 2);
  archive_write_header(a, entry);
  archive_write_data(a, "ok", 2);
  archive_entry_free(entry);
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::optional<std::string> gunzip(std::string_view body) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out;
  char buf[16384];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < (1u << 20)) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

std::string gzip(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

// Mutations of the compressed bytes seldom make a stream that still inflates, so most of
// them change the tar inside and compress it again; a few go to the gzip layer itself.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  auto tar = seed % 8 ? gunzip({reinterpret_cast<const char*>(data), size}) : std::nullopt;
  if (!tar) return LLVMFuzzerMutate(data, size, max_size);
  size_t used = tar->size();
  tar->resize(std::max<size_t>(used * 2, 4096));
  used = LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(tar->data()), used, tar->size());
  tar->resize(used);
  std::string packed = gzip(*tar);
  if (packed.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::copy(packed.begin(), packed.end(), data);
  return packed.size();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Sandbox& box = sandbox();
  box.root = pq::fuzz::scratch_folder("archive");
  box.data = box.root / "data";
  box.outside = box.root / "outside";
  fs::create_directories(box.outside / "folder");
  write_file(box.outside / "victim", "secret", 0600);
  write_file(box.outside / "folder" / "frpc", "outside", 0600);

  // The watch must see libarchive's calls, or it proves nothing.
  lay_out();
  const std::string probe = one_file_archive();
  pq::fuzz::watch_begin(box.data);
  auto checked = pq::tunnel::check_frpc_archive(probe, box.data);
  if (!checked || !pq::tunnel::unpack_frpc_archive(checked.value())) fault("the probe archive did not unpack");
  (void)pq::fuzz::watch_end();
  if (pq::fuzz::watched_calls() == 0) fault("the file system watch saw none of libarchive's calls");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Sandbox& box = sandbox();
  static const auto outside_before = snapshot(box.outside);
  lay_out();
  std::string_view body(reinterpret_cast<const char*>(data), size);

  pq::fuzz::watch_begin(box.data);
  auto checked = pq::tunnel::check_frpc_archive(body, box.data);
  if (checked) (void)pq::tunnel::unpack_frpc_archive(checked.value());
  auto faults = pq::fuzz::watch_end();
  if (!faults.empty()) fault(faults.front());

  if (snapshot(box.outside) != outside_before) fault("the folder outside changed");
  check_tree();
  return 0;
}
