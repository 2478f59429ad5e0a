/*
 * Defines the C library's file-changing functions again under their own names, so that calls from
 * the whole program land here first. Each replacement works out where its path or descriptor
 * leads, notes it in one shared record, and then hands the call on to the library's own function.
 * Nothing is blocked: a change outside the allowed folder still happens and is reported when the
 * watch ends. Outside a watch the replacements only forward. The macro must go before the first
 * include, because with it the system headers bring their own inline versions of functions such as
 * open, which clash with the definitions below.
 */
#undef _FORTIFY_SOURCE
#include "fs_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <deque>

namespace pq::fuzz {
namespace {

// faults belongs to one watch, while calls runs on over all of them and grows only while on is
// set.
struct Watch {
  bool on = false;
  std::string allowed;
  std::vector<std::string> faults;
  size_t calls = 0;
};

// Built on first use, so a replaced call made during another file's static initialisation already
// finds a record, with the watch off.
Watch& watch() {
  static Watch w;
  return w;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b", and "/" or "" gives nothing.
std::vector<std::string> parts_of(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

// The kernel's own name for an open descriptor. When it can't be had, the answer starts with "?",
// which does not lie under an absolute allowed folder, so an unknown place is reported instead of
// passing.
std::string fd_path(int fd) {
  if (fd == AT_FDCWD) {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? buf : "?cwd";
  }
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
  // readlink writes no terminating zero, so the length has to come from its result.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "?fd" + std::to_string(fd);
}

// A null path stands for the descriptor itself, as utimensat allows. An absolute path ignores
// dirfd, as the kernel does.
std::string absolute(int dirfd, const char* path) {
  if (!path) return fd_path(dirfd);
  if (path[0] == '/') return path;
  return fd_path(dirfd) + "/" + path;
}

// The character after the prefix must be a slash. With "/t/data" allowed, "/t/data/x" is inside,
// but "/t/data2" has a "2" at index 7 and is outside.
bool inside(const std::string& path) {
  const std::string& root = watch().allowed;
  return path == root ||
         (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

// A special file is a fault even inside the folder, so that is tested first and one note never
// adds two faults.
void note(const char* call, const std::string& where, bool special = false) {
  Watch& w = watch();
  if (!w.on) return;
  ++w.calls;
  if (special) {
    w.faults.push_back(std::string(call) + " made a special file: " + where);
  } else if (!inside(where)) {
    w.faults.push_back(std::string(call) + " outside the folder: " + where);
  }
}

// follow_last must match what the real call does with a link as the last part of its path. Testing
// the switch first spares calls outside a watch the walk along the path.
void at(const char* call, int dirfd, const char* path, bool follow_last) {
  if (watch().on) note(call, resolve_path(absolute(dirfd, path), follow_last));
}

// No link walk is needed here, since the kernel names the opened file and not the path that was
// used to reach it.
void on_fd(const char* call, int fd) {
  if (watch().on) note(call, fd_path(fd));
}

// Opens that only read are neither checked nor counted.
bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC | O_APPEND)) != 0; }
// O_CREAT together with O_EXCL refuses an existing link instead of following it, so the name
// itself is judged. O_CREAT alone goes through the link: opening data/victim, a link to
// ../outside/victim, is judged as outside/victim.
bool follows(int flags) { return !(flags & O_NOFOLLOW) && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL); }

void on_open(const char* call, int dirfd, const char* path, int flags) {
  if (writes(flags)) at(call, dirfd, path, follows(flags));
}

// RTLD_NEXT finds the definition after this one in the search order; calling the plain name would
// come back to the replacement without end. F must match the real signature, as the cast checks
// nothing.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t mode_arg(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

std::string resolve_path(const std::string& path, bool follow_last) {
  std::deque<std::string> todo;
  for (auto& p : parts_of(path)) todo.push_back(p);
  std::string done;  // a real path, "" for the root
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // Goes up from the resolved folder, not from the written path: "/a/b" becomes "/a", and the
      // root stays the root.
      done.erase(done.empty() ? 0 : done.rfind('/'));
      continue;
    }
    std::string next = done + "/" + part;
    if (todo.empty() && !follow_last) return next;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      for (auto& rest : todo) next += "/" + rest;
      return next;
    }
    // The limit ends link loops: the 41st link is kept as an ordinary part, so the walk always
    // finishes.
    if (!S_ISLNK(st.st_mode) || ++links > 40) {
      done = std::move(next);
      continue;
    }
    char buf[4096];
    ssize_t n = ::readlink(next.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return next;
    std::string target(buf, static_cast<size_t>(n));
    // An absolute target starts again at the root. A relative one goes on from done, which is
    // still the link's folder because the link's name was not added.
    if (target[0] == '/') done.clear();
    auto target_parts = parts_of(target);
    // The target's parts go before the remaining ones. From "/t/data", the link victim to
    // "../outside/victim" puts "..", "outside" and "victim" in front, which leads to
    // "/t/outside/victim".
    todo.insert(todo.begin(), target_parts.begin(), target_parts.end());
  }
  return done.empty() ? "/" : done;
}

// The folder is compared as text with resolved paths, so it must be absolute and have no slash at
// the end: with "/t/data/" even "/t/data/x" would count as outside. The call count is left to run
// on.
void watch_begin(const std::filesystem::path& allowed) {
  Watch& w = watch();
  w.allowed = allowed.string();
  w.faults.clear();
  w.on = true;
}

// Moves the faults out, so a watch's results can be fetched once; the next watch_begin clears what
// is left.
std::vector<std::string> watch_end() {
  Watch& w = watch();
  w.on = false;
  return std::move(w.faults);
}

size_t watched_calls() { return watch().calls; }

}  // namespace pq::fuzz

using namespace pq::fuzz;

extern "C" {

// As in the other replacements, the check comes before the real call: a rename or unlink would
// change where the path leads, and the lookups could overwrite the errno of a failed call.
int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_arg(flags, args);
  va_end(args);
  on_open("open", AT_FDCWD, path, flags);
  return real<int (*)(const char*, int, ...)>("open")(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_arg(flags, args);
  va_end(args);
  on_open("open64", AT_FDCWD, path, flags);
  return real<int (*)(const char*, int, ...)>("open64")(path, flags, mode);
}
// Code built with _FORTIFY_SOURCE can call this name instead of open when it passes no mode;
// without it those opens would go unseen.
int __open_2(const char* path, int flags) {
  on_open("__open_2", AT_FDCWD, path, flags);
  return real<int (*)(const char*, int)>("__open_2")(path, flags);
}
int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_arg(flags, args);
  va_end(args);
  on_open("openat", dirfd, path, flags);
  return real<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = mode_arg(flags, args);
  va_end(args);
  on_open("openat64", dirfd, path, flags);
  return real<int (*)(int, const char*, int, ...)>("openat64")(dirfd, path, flags, mode);
}
int __openat_2(int dirfd, const char* path, int flags) {
  on_open("__openat_2", dirfd, path, flags);
  return real<int (*)(int, const char*, int)>("__openat_2")(dirfd, path, flags);
}
// Follows a last link, because creat truncates an existing file and does not ask for a new one.
int creat(const char* path, mode_t mode) {
  at("creat", AT_FDCWD, path, true);
  return real<int (*)(const char*, mode_t)>("creat")(path, mode);
}
// Checked while the template still has its placeholder ending, which is enough to tell the folder.
// The file is newly made, so no last link is followed.
int mkstemp(char* tmpl) {
  at("mkstemp", AT_FDCWD, tmpl, false);
  return real<int (*)(char*)>("mkstemp")(tmpl);
}

int mkdir(const char* path, mode_t mode) {
  at("mkdir", AT_FDCWD, path, false);
  return real<int (*)(const char*, mode_t)>("mkdir")(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
  at("mkdirat", dirfd, path, false);
  return real<int (*)(int, const char*, mode_t)>("mkdirat")(dirfd, path, mode);
}
// A fifo is a fault wherever it is made, so the path only serves the message and is not resolved.
int mkfifo(const char* path, mode_t mode) {
  if (watch().on) note("mkfifo", absolute(AT_FDCWD, path), true);
  return real<int (*)(const char*, mode_t)>("mkfifo")(path, mode);
}
int mknod(const char* path, mode_t mode, dev_t dev) {
  if (watch().on) note("mknod", absolute(AT_FDCWD, path), !S_ISREG(mode) && !S_ISDIR(mode));
  return real<int (*)(const char*, mode_t, dev_t)>("mknod")(path, mode, dev);
}
int mknodat(int dirfd, const char* path, mode_t mode, dev_t dev) {
  if (watch().on) note("mknodat", absolute(dirfd, path), !S_ISREG(mode) && !S_ISDIR(mode));
  return real<int (*)(int, const char*, mode_t, dev_t)>("mknodat")(dirfd, path, mode, dev);
}

// Only the link's own place is checked, since making it changes nothing at its target; the archive
// test checks the targets afterwards.
int symlink(const char* target, const char* path) {
  at("symlink", AT_FDCWD, path, false);
  return real<int (*)(const char*, const char*)>("symlink")(target, path);
}
int symlinkat(const char* target, int dirfd, const char* path) {
  at("symlinkat", dirfd, path, false);
  return real<int (*)(const char*, int, const char*)>("symlinkat")(target, dirfd, path);
}
// The new name must be inside, and so must the file: a hard link to an outside file would
// let a later write inside change it.
int link(const char* from, const char* to) {
  at("link (file)", AT_FDCWD, from, false);
  at("link", AT_FDCWD, to, false);
  return real<int (*)(const char*, const char*)>("link")(from, to);
}
int linkat(int fromfd, const char* from, int tofd, const char* to, int flags) {
  // linkat follows a last link only when asked, the reverse of the calls below that take
  // AT_SYMLINK_NOFOLLOW.
  at("linkat (file)", fromfd, from, (flags & AT_SYMLINK_FOLLOW) != 0);
  at("linkat", tofd, to, false);
  return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromfd, from, tofd, to, flags);
}

// Removes the name and not what it leads to, so deleting an inside link to an outside file is no
// fault.
int unlink(const char* path) {
  at("unlink", AT_FDCWD, path, false);
  return real<int (*)(const char*)>("unlink")(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  at("unlinkat", dirfd, path, false);
  return real<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}
int rmdir(const char* path) {
  at("rmdir", AT_FDCWD, path, false);
  return real<int (*)(const char*)>("rmdir")(path);
}
// Both ends are checked, as moving a file in from outside removes it there. One rename therefore
// adds two to the call count.
int rename(const char* from, const char* to) {
  at("rename (from)", AT_FDCWD, from, false);
  at("rename", AT_FDCWD, to, false);
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}
int renameat(int fromfd, const char* from, int tofd, const char* to) {
  at("renameat (from)", fromfd, from, false);
  at("renameat", tofd, to, false);
  return real<int (*)(int, const char*, int, const char*)>("renameat")(fromfd, from, tofd, to);
}
int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  at("renameat2 (from)", fromfd, from, false);
  at("renameat2", tofd, to, false);
  return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromfd, from, tofd, to, flags);
}

// Changes the file behind a last link, so an inside link to an outside file is a fault here,
// unlike in unlink.
int chmod(const char* path, mode_t mode) {
  at("chmod", AT_FDCWD, path, true);
  return real<int (*)(const char*, mode_t)>("chmod")(path, mode);
}
int lchmod(const char* path, mode_t mode) {
  at("lchmod", AT_FDCWD, path, false);
  return real<int (*)(const char*, mode_t)>("lchmod")(path, mode);
}
int fchmod(int fd, mode_t mode) {
  on_fd("fchmod", fd);
  return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}
int fchmodat(int dirfd, const char* path, mode_t mode, int flags) {
  at("fchmodat", dirfd, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return real<int (*)(int, const char*, mode_t, int)>("fchmodat")(dirfd, path, mode, flags);
}
int chown(const char* path, uid_t uid, gid_t gid) {
  at("chown", AT_FDCWD, path, true);
  return real<int (*)(const char*, uid_t, gid_t)>("chown")(path, uid, gid);
}
int lchown(const char* path, uid_t uid, gid_t gid) {
  at("lchown", AT_FDCWD, path, false);
  return real<int (*)(const char*, uid_t, gid_t)>("lchown")(path, uid, gid);
}
int fchown(int fd, uid_t uid, gid_t gid) {
  on_fd("fchown", fd);
  return real<int (*)(int, uid_t, gid_t)>("fchown")(fd, uid, gid);
}
int fchownat(int dirfd, const char* path, uid_t uid, gid_t gid, int flags) {
  at("fchownat", dirfd, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return real<int (*)(int, const char*, uid_t, gid_t, int)>("fchownat")(dirfd, path, uid, gid, flags);
}

int utime(const char* path, const struct utimbuf* times) {
  at("utime", AT_FDCWD, path, true);
  return real<int (*)(const char*, const struct utimbuf*)>("utime")(path, times);
}
int utimes(const char* path, const struct timeval times[2]) {
  at("utimes", AT_FDCWD, path, true);
  return real<int (*)(const char*, const struct timeval*)>("utimes")(path, times);
}
int lutimes(const char* path, const struct timeval times[2]) {
  at("lutimes", AT_FDCWD, path, false);
  return real<int (*)(const char*, const struct timeval*)>("lutimes")(path, times);
}
int futimes(int fd, const struct timeval times[2]) {
  on_fd("futimes", fd);
  return real<int (*)(int, const struct timeval*)>("futimes")(fd, times);
}
// Has no flags argument to stop at a link, so a last link is followed.
int futimesat(int dirfd, const char* path, const struct timeval times[2]) {
  at("futimesat", dirfd, path, true);
  return real<int (*)(int, const char*, const struct timeval*)>("futimesat")(dirfd, path, times);
}
int futimens(int fd, const struct timespec times[2]) {
  on_fd("futimens", fd);
  return real<int (*)(int, const struct timespec*)>("futimens")(fd, times);
}
int utimensat(int dirfd, const char* path, const struct timespec times[2], int flags) {
  at("utimensat", dirfd, path, !(flags & AT_SYMLINK_NOFOLLOW));
  return real<int (*)(int, const char*, const struct timespec*, int)>("utimensat")(dirfd, path, times, flags);
}

int truncate(const char* path, off_t length) {
  at("truncate", AT_FDCWD, path, true);
  return real<int (*)(const char*, off_t)>("truncate")(path, length);
}
// The file was settled when the descriptor was opened, so its present name is what gets judged.
int ftruncate(int fd, off_t length) {
  on_fd("ftruncate", fd);
  return real<int (*)(int, off_t)>("ftruncate")(fd, length);
}
int setxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  at("setxattr", AT_FDCWD, path, true);
  return real<int (*)(const char*, const char*, const void*, size_t, int)>("setxattr")(path, name, value, size, flags);
}
// The l form acts on the link itself, while setxattr goes through it.
int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) {
  at("lsetxattr", AT_FDCWD, path, false);
  return real<int (*)(const char*, const char*, const void*, size_t, int)>("lsetxattr")(path, name, value, size, flags);
}
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  on_fd("fsetxattr", fd);
  return real<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr")(fd, name, value, size, flags);
}

}  // extern "C"
