#include "host/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/cp437.h"
#include "host/file_reason.h"

namespace host {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// DOS emulators pick the first of several names that differ only in case.
std::optional<std::string> CaseMatch(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(d)) {
    if (SameIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  ::closedir(d);
  if (matches.empty()) return std::nullopt;
  return *std::min_element(matches.begin(), matches.end());
}

FileStatus StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return FileStatus::kNotFound;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EBADF:
      return FileStatus::kAccessDenied;
    case EROFS:
      return FileStatus::kReadOnlyFs;
    case EISDIR:
      return FileStatus::kIsDirectory;
    case EMFILE:
    case ENFILE:
      return FileStatus::kTooManyFiles;
    case ENAMETOOLONG:
    case EINVAL:
      return FileStatus::kBadName;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileStatus::kNoSpace;
    default:
      return FileStatus::kIoError;
  }
}

constexpr std::string_view kNoneCopied = "        0 file(s) copied\n";
constexpr std::size_t kCopyChunkBytes = 1 << 16;
constexpr std::size_t kInPlaceChunkBytes = 1 << 20;
// Starting the write-back of each MiB as the copy goes, rather than all at the final fsync,
// made a 19 MB copy faster on ext4: 38.5 ms against 40.8 ms onto no file, 65.4 ms against
// 71.3 ms over an earlier copy (medians of 21).
constexpr off_t kFlushStepBytes = 1 << 20;

CommandResult Refused(std::string_view line, std::string_view name = {}) {
  CommandResult result;
  result.reason = std::string(line);
  if (!name.empty()) result.reason += std::string(" - ") + std::string(name);
  result.output = result.reason + "\n" + std::string(kNoneCopied);
  return result;
}

CommandResult Mismatched(CopyMismatch which, std::string_view name) {
  CommandResult result = Refused("File changed", name);
  result.mismatch = which;
  return result;
}

// What COPY says when making or writing the new file fails with `error`.
CommandResult WriteRefused(int error, std::string_view name) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Refused("Insufficient disk space");
    case EIO:
      return Refused("Write failure", name);
    case EROFS:
    case EMFILE:
    case ENFILE:
      return Refused(FileReason(StatusFromErrno(error), name));
    default:
      return Refused("Access denied", name);
  }
}

// Whether a name could not be looked at for a cause of the machine's rather than of the
// name: no file handle left, or a read-only file system.
bool MachineCause(int error) { return error == EMFILE || error == ENFILE || error == EROFS; }

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.length_bytes = st.st_size;
  identity.mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity.ctime_ns =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return identity;
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset(other.fd_);
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return true;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file. -1 on failure.
ssize_t ReadFullAt(int fd, char* data, std::size_t size, off_t offset) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Copies up to `size` bytes at `at` inside the kernel, which never passes them through the
// program; -1 with errno where the two files' systems cannot.
ssize_t CopyInKernel(int in, int out, off_t at, std::size_t size) {
  for (;;) {
    loff_t from = at;
    loff_t to = at;
    const ssize_t n = ::copy_file_range(in, &from, out, &to, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// Whether `a` and `b` hold the same `size` bytes at `at`, read a chunk at a time into the two
// buffers; a failed read counts as a difference.
bool SameBytesAt(int a, int b, off_t at, std::size_t size, char* a_chunk, char* b_chunk,
                 std::size_t chunk_bytes) {
  while (size > 0) {
    const std::size_t part = std::min(size, chunk_bytes);
    const auto want = static_cast<ssize_t>(part);
    if (ReadFullAt(a, a_chunk, part, at) != want || ReadFullAt(b, b_chunk, part, at) != want ||
        std::memcmp(a_chunk, b_chunk, part) != 0) {
      return false;
    }
    at += want;
    size -= part;
  }
  return true;
}

// Closing the last hold on a file whose last name is gone makes the kernel drop its cached
// pages there and then (about 9 ms for 19 MB here). A thread of its own closes such files,
// so that the copy's report does not wait for it; no signal is ever taken on that thread.
void CloseAside(UniqueFd& first, UniqueFd& second) {
  const std::array<int, 2> fds = {first.Release(), second.Release()};
  if (fds[0] < 0 && fds[1] < 0) return;
  auto close_all = [fds] {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  };
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread(close_all).detach();
  } catch (const std::system_error&) {
    close_all();
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

mode_t NewFileMode(mode_t source_mode) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return (source_mode & 0666) & ~mask;
}

// Files of the kernel's own file systems (proc, sysfs and the like) claim lengths their
// reading does not give, and writing them changes the kernel, not a file.
bool OnKernelFileSystem(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case FUTEXFS_SUPER_MAGIC:
    case 0x65735543:  // fusectl
    case 0x62656570:  // configfs
      return true;
    default:
      return false;
  }
}

// The one temporary file that has a name, for the signal handlers. Set in an order that a
// handler may run between any two steps.
int g_temp_dir_fd = -1;
char g_temp_name[48];
volatile sig_atomic_t g_temp_named = 0;

constexpr std::string_view kTempPrefix = ".zuncolor-copy-";
constexpr std::size_t kTempRandomLetters = 6;

// A name for the new file beside the destination, ".zuncolor-copy-PID-XXXXXX", so that a
// later run can tell one that a killed run left. It is registered before the name exists
// and removed, unless it was renamed away, when this goes out of scope.
class TemporaryName {
 public:
  explicit TemporaryName(int dir_fd) : dir_fd_(dir_fd) {}
  ~TemporaryName() {
    if (armed_) ::unlinkat(dir_fd_, g_temp_name, 0);
    Disarm();
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  // Gives the unnamed file `fd` a fresh name. False, with errno set, when it cannot.
  bool Link(int fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      Arm();
      if (LinkUnnamed(fd, dir_fd_, g_temp_name)) return true;
      const int error = errno;
      Disarm();
      errno = error;
      if (error != EEXIST) return false;
    }
    return false;
  }
  // Creates a new empty file under a fresh name, where unnamed files cannot be made.
  int Create() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      Arm();
      const int fd = ::openat(dir_fd_, g_temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) return fd;
      const int error = errno;
      Disarm();
      errno = error;
      if (error != EEXIST) return -1;
    }
    return -1;
  }
  bool armed() const { return armed_; }
  const char* name() const { return g_temp_name; }
  // The name has been renamed away.
  void Disarm() {
    g_temp_named = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armed_ = false;
  }

  // Names the unnamed file `fd` as `name` in `dir_fd`. False, with errno set, when it cannot.
  static bool LinkUnnamed(int fd, int dir_fd, const char* name) {
    if (::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return true;
    // Without CAP_DAC_READ_SEARCH the empty path is refused; /proc names the file too.
    if (errno != ENOENT) return false;
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, proc.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
  }

 private:
  void Arm() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[kTempRandomLetters];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      const auto seed = static_cast<unsigned>(::time(nullptr)) * 31u +
                        static_cast<unsigned>(::getpid()) + 977u * ++fallback_count_;
      for (std::size_t i = 0; i < sizeof random; ++i) {
        random[i] = static_cast<unsigned char>(seed >> (5 * i));
      }
    }
    char name[sizeof g_temp_name];
    int at = std::snprintf(name, sizeof name, "%.*s%ld-", static_cast<int>(kTempPrefix.size()),
                           kTempPrefix.data(), static_cast<long>(::getpid()));
    for (unsigned char byte : random) name[at++] = kLetters[byte % (sizeof kLetters - 1)];
    name[at] = '\0';
    std::memcpy(g_temp_name, name, sizeof name);
    g_temp_dir_fd = dir_fd_;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_temp_named = 1;
    armed_ = true;
  }

  int dir_fd_;
  bool armed_ = false;
  unsigned fallback_count_ = 0;
};

// Removes the new files that runs which no longer exist left in `dir_fd` under a temporary
// name: a copy cut short by SIGKILL, where unnamed files cannot be made.
void RemoveStaleCopies(int dir_fd) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kTempPrefix)) continue;
    const std::string_view rest = name.substr(kTempPrefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 ||
        rest.size() - dash - 1 != kTempRandomLetters ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<long>(dash),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const long pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The last component of a DOS path, and the directory before it as typed.
std::string_view DosBaseName(std::string_view dos_path) {
  const std::size_t at = dos_path.find_last_of("\\/:");
  return at == std::string_view::npos ? dos_path : dos_path.substr(at + 1);
}
std::string DosDirectoryName(std::string_view dos_path) {
  const std::size_t at = dos_path.find_last_of("\\/");
  if (at == std::string_view::npos) {
    return dos_path.size() >= 2 && dos_path[1] == ':' ? std::string(dos_path.substr(0, 2)) + "\\"
                                                      : std::string(".");
  }
  return std::string(dos_path.substr(0, at == 0 || dos_path[at - 1] == ':' ? at + 1 : at));
}

// What COPY says when the new file cannot be made beside `destination`. A directory that
// takes no new file is named, so that the operator is not told the file may not be written;
// the program's own files go by their own name.
CommandResult NoNewFile(int error, std::string_view destination, bool own) {
  if (!own && (error == EACCES || error == EPERM || error == EROFS)) {
    return Refused("Access denied", DosDirectoryName(destination));
  }
  return WriteRefused(error, destination);
}

// The destination as it stands, before anything is written.
struct Destination {
  std::string path;  // the name to rename over
  bool exists = false;
  bool readable = false;
  struct stat st {};
  // The old file, open where it may be: read to compare it, and held so that its release
  // waits until after the copy.
  UniqueFd old;
};

// Finds the program's own file: never through a link, and only a regular file, which is
// looked at before it is opened so that no device is ever opened.
std::optional<Destination> OwnDestination(const std::string& path) {
  Destination d;
  d.path = path;
  if (::lstat(path.c_str(), &d.st) != 0) {
    if (errno == ENOENT) return d;
    return std::nullopt;
  }
  if (!S_ISREG(d.st.st_mode)) return std::nullopt;
  d.exists = true;
  d.old.Reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (d.old.ok()) {
    if (::fstat(d.old.get(), &d.st) != 0 || !S_ISREG(d.st.st_mode)) return std::nullopt;
    d.readable = true;
  } else if (errno != EACCES) {
    // It may be replaced whatever its mode, unread; anything else is not a file of its own.
    return std::nullopt;
  }
  return d;
}

// Finds a destination the operator named: through links, and only one that may be written.
std::optional<Destination> NamedDestination(const std::string& path) {
  Destination d;
  d.path = path;
  if (::stat(path.c_str(), &d.st) != 0) {
    if (errno == ENOENT) return d;
    return std::nullopt;
  }
  if (!S_ISREG(d.st.st_mode)) return std::nullopt;
  // Opened for writing, without truncating: to learn that it may be written, and to write
  // it in place. Read too where it may be, to write only what differs.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  d.readable = fd.ok();
  if (!fd.ok()) fd.Reset(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok() || ::fstat(fd.get(), &d.st) != 0 || !S_ISREG(d.st.st_mode)) return std::nullopt;
  d.exists = true;
  // Replace what a link points at, not the link, and only if the name still leads there.
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  struct stat named;
  if (::lstat(resolved, &named) != 0 || named.st_dev != d.st.st_dev ||
      named.st_ino != d.st.st_ino) {
    return std::nullopt;
  }
  d.path = resolved;
  d.old = std::move(fd);
  return d;
}

// Gives the new file `out` what the old destination had: owner, group, mode, ACL and
// extended attributes. The reason when it cannot, empty when done.
std::string KeepAttributes(int out, const Destination& old, std::string_view dos_name) {
  const std::string name(DosBaseName(dos_name));
  struct stat now;
  if (::fstat(out, &now) != 0) return "Access denied - " + name;
  if ((now.st_uid != old.st.st_uid || now.st_gid != old.st.st_gid) &&
      ::fchown(out, old.st.st_uid, old.st.st_gid) != 0) {
    return "Access denied - cannot keep the owner of " + name;
  }
  if (::fchmod(out, old.st.st_mode & 07777) != 0) {
    return "Access denied - cannot keep the mode of " + name;
  }
  ssize_t list_bytes = ::flistxattr(old.old.get(), nullptr, 0);
  if (list_bytes < 0) {
    if (errno == ENOTSUP) return {};
    return "Access denied - cannot keep the attributes of " + name;
  }
  std::vector<char> names(static_cast<std::size_t>(list_bytes) + 1);
  list_bytes = ::flistxattr(old.old.get(), names.data(), names.size());
  if (list_bytes < 0) return "Access denied - cannot keep the attributes of " + name;
  std::vector<char> value;
  for (ssize_t at = 0; at < list_bytes;) {
    const char* attribute = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(attribute)) + 1;
    ssize_t size = ::fgetxattr(old.old.get(), attribute, nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size) + 1);
      size = ::fgetxattr(old.old.get(), attribute, value.data(), value.size());
    }
    if (size < 0 ||
        ::fsetxattr(out, attribute, value.data(), static_cast<std::size_t>(size), 0) != 0) {
      return "Access denied - cannot keep the attributes of " + name;
    }
  }
  return {};
}

}  // namespace

// A copy whose new file is complete and flushed, not yet in place.
struct StagedCopy {
  std::string destination;  // the DOS name, for the report
  std::string keep_replaced_as;
  Destination target;
  std::string base;
  UniqueFd dir_fd;
  UniqueFd out;
  std::unique_ptr<TemporaryName> temp;  // its name, where unnamed files cannot be made
  bool keep_differing = false;
  bool same = false;  // the old destination holds what the new file holds
  mode_t own_mode = 0;
  CommandResult result;
};

namespace {

// Puts the new file of `s` in place: with one of the two names holding the old file at every
// moment, and with no name of its own on the way where the destination's name is free.
CommandResult CommitCopy(StagedCopy& s) {
  const int dir = s.dir_fd.get();
  CommandResult result = s.result;
  // The old file is kept when it is the program's own and holds what the copy holds.
  if (s.keep_differing && s.same && s.target.st.st_uid == ::geteuid() &&
      (s.target.st.st_mode & 07777) == s.own_mode) {
    struct stat kept;
    if (::fstat(s.target.old.get(), &kept) != 0) return Refused("Access denied", s.destination);
    result.written = IdentityOf(kept);
    // The new copy, dropped, is the file whose last hold releases its pages.
    CloseAside(s.out, s.target.old);
    return result;
  }
  // The name must still hold the file compared, or another file would be kept or replaced.
  if (s.target.exists) {
    struct stat named;
    if (::fstatat(dir, s.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != s.target.st.st_dev || named.st_ino != s.target.st.st_ino) {
      return Mismatched(CopyMismatch::kDestination, s.destination);
    }
  }
  std::string kept;
  UniqueFd earlier_kept;
  if (s.keep_differing && !s.same) {
    auto match = CaseMatch(s.target.path.substr(0, s.target.path.size() - s.base.size()),
                           s.keep_replaced_as);
    kept = match ? *match : s.keep_replaced_as;
    // Held, like the old file, so that the file the name held is released aside.
    earlier_kept.Reset(::openat(dir, kept.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (::renameat(dir, s.base.c_str(), dir, kept.c_str()) != 0) {
      return Refused("Access denied", s.keep_replaced_as);
    }
  }
  const bool name_free = !s.target.exists || !kept.empty();
  bool placed = false;
  if (!s.temp->armed() && name_free) {
    placed = TemporaryName::LinkUnnamed(s.out.get(), dir, s.base.c_str());
  }
  if (!placed) {
    if (!s.temp->armed() && !s.temp->Link(s.out.get())) {
      if (!kept.empty()) ::renameat(dir, kept.c_str(), dir, s.base.c_str());
      return WriteRefused(errno, s.destination);
    }
    if (::renameat(dir, s.temp->name(), dir, s.base.c_str()) != 0) {
      if (!kept.empty()) ::renameat(dir, kept.c_str(), dir, s.base.c_str());
      return Refused("Access denied", s.destination);
    }
  }
  s.temp->Disarm();
  ::fsync(dir);
  // A rename changes the file's change time: the identity is taken after it.
  struct stat written;
  if (::fstat(s.out.get(), &written) == 0) result.written = IdentityOf(written);
  // The new file is closed first: the old one's release, aside, would hold its close up.
  s.out.Reset();
  CloseAside(s.target.old, earlier_kept);
  return result;
}

// Makes the destination equal to the source in place, writing of each chunk only the span
// from its first differing byte to its last.
CommandResult CopyInPlace(int in, Destination& target, std::string_view source,
                          std::string_view destination, char* a, char* b, std::size_t chunk_bytes,
                          const FileIdentity& source_identity) {
  const int out = target.old.get();
  off_t at = 0;
  for (;;) {
    const ssize_t n = ReadFullAt(in, a, chunk_bytes, at);
    if (n < 0) return Refused("Read failure", source);
    if (n == 0) break;
    const auto size = static_cast<std::size_t>(n);
    ssize_t have = 0;
    if (target.readable) {
      have = ReadFullAt(out, b, size, at);
      if (have < 0) return Refused("Read failure", destination);
    }
    const auto held = static_cast<std::size_t>(have);
    std::size_t first = 0;
    if (held == size && std::memcmp(a, b, size) == 0) first = size;
    while (first < held && a[first] == b[first]) ++first;
    if (first < size) {
      std::size_t last = size - 1;
      if (last < held) {
        while (last > first && a[last] == b[last]) --last;
      }
      const auto from = at + static_cast<off_t>(first);
      const auto span = static_cast<off_t>(last - first + 1);
      if (!WriteAllAt(out, a + first, last - first + 1, from)) {
        return WriteRefused(errno, destination);
      }
      // As COPY does: the disk starts on each MiB as it is written, not at the flush.
      ::sync_file_range(out, from, span, SYNC_FILE_RANGE_WRITE);
    }
    at += n;
  }
  if (at < source_identity.length_bytes) {
    CommandResult result = Refused("File cannot be read in full", source);
    result.mismatch = CopyMismatch::kShortSource;
    return result;
  }
  struct stat written;
  if (::fdatasync(out) != 0 || ::fstat(out, &written) != 0) {
    return WriteRefused(errno, destination);
  }
  CommandResult result;
  result.succeeded = true;
  result.output = "        1 file(s) copied\n";
  result.source = source_identity;
  result.written = IdentityOf(written);
  return result;
}

}  // namespace

std::optional<std::string> ResolveDosPath(std::string_view dos_path, const std::string& drive_dir) {
  if (dos_path.empty()) return std::nullopt;
  std::string path;
  for (char c : dos_path) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20) return std::nullopt;
    AppendUtf8(Cp437Table()[byte], path);
  }
  std::string current = drive_dir;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    if (AsciiLower(path[0]) != 'c') return std::nullopt;
    path.erase(0, 2);
  } else if (path[0] == '/') {
    current = "/";
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  bool exists = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string next = (current == "/" ? "" : current) + "/" + component;
    if (exists && !Exists(next)) {
      if (auto match = CaseMatch(current, component)) {
        next = (current == "/" ? "" : current) + "/" + *match;
      } else {
        exists = false;
      }
    }
    current = next;
  }
  return current;
}

CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyChecks& checks) {
  return CopyFile(source, destination, drive_dir, checks, CopyContext{});
}

CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyChecks& checks,
                       const CopyContext& context) {
  // Every buffer first, so that nothing is made when memory runs out. Writing in place
  // compares a MiB of each file at a time, which keeps its writes few.
  const std::size_t chunk_bytes = checks.in_place ? kInPlaceChunkBytes : kCopyChunkBytes;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * chunk_bytes]);
  if (!buffer) return Refused("Insufficient memory");
  char* const chunk = buffer.get();
  char* const old_chunk = buffer.get() + chunk_bytes;

  auto source_path = ResolveDosPath(source, drive_dir);
  if (!source_path) return Refused("File not found", source);
  UniqueFd in(::open(source_path->c_str(),
                     O_RDONLY | O_NONBLOCK | O_CLOEXEC | (checks.own_source ? O_NOFOLLOW : 0)));
  if (!in.ok()) {
    const int error = errno;
    if (error == ELOOP && checks.own_source) return Refused("Access denied", source);
    if (MachineCause(error)) return WriteRefused(error, source);
    return StatusFromErrno(error) == FileStatus::kAccessDenied ? Refused("Access denied", source)
                                                               : Refused("File not found", source);
  }
  struct stat source_stat;
  if (::fstat(in.get(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode) ||
      OnKernelFileSystem(in.get())) {
    return Refused("File not found", source);
  }
  const FileIdentity source_identity = IdentityOf(source_stat);
  if (checks.source && !(source_identity == *checks.source)) {
    return Mismatched(CopyMismatch::kSource, source);
  }

  auto destination_path = ResolveDosPath(destination, drive_dir);
  if (!destination_path) return Refused("Access denied", destination);
  errno = 0;
  std::optional<Destination> target = checks.own_destination ? OwnDestination(*destination_path)
                                                             : NamedDestination(*destination_path);
  if (!target) {
    return MachineCause(errno) ? WriteRefused(errno, destination)
                               : Refused("Access denied", destination);
  }
  if (target->exists) {
    if (target->st.st_dev == source_stat.st_dev && target->st.st_ino == source_stat.st_ino) {
      return Refused("File cannot be copied onto itself");
    }
    if (checks.destination && !checks.destination->SameFile(IdentityOf(target->st))) {
      return Mismatched(CopyMismatch::kDestination, destination);
    }
    // Two runs must not write one file at once.
    if (!checks.own_destination && ::flock(target->old.get(), LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? Refused("Sharing violation", destination)
                                  : Refused("Access denied", destination);
    }
  }
  const bool in_place =
      checks.in_place && target->exists && target->st.st_size == source_stat.st_size;
  if (checks.only_in_place && !in_place) {
    return target->exists ? Mismatched(CopyMismatch::kDestination, destination)
                          : Refused("File not found", destination);
  }

  const auto [dir, base] = SplitPath(target->path);
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.ok()) {
    return MachineCause(errno) ? WriteRefused(errno, destination)
                               : Refused("Access denied", destination);
  }
  if (context.remove_stale_copies) {
    RemoveStaleCopies(dir_fd.get());
    const std::string source_dir = SplitPath(*source_path).first;
    if (UniqueFd other(::open(source_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        other.ok()) {
      RemoveStaleCopies(other.get());
    }
  }
  if (in_place) {
    return CopyInPlace(in.get(), *target, source, destination, chunk, old_chunk, chunk_bytes,
                       source_identity);
  }

  // The new file has no name until it is complete, so that nothing can be left of it; where
  // the file system cannot make unnamed files it is named from the start.
  auto staged = std::make_unique<StagedCopy>();
  staged->temp = std::make_unique<TemporaryName>(dir_fd.get());
  UniqueFd out(::openat(dir_fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!out.ok()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return NoNewFile(errno, destination, checks.own_destination);
    }
    out.Reset(staged->temp->Create());
    if (!out.ok()) return NoNewFile(errno, destination, checks.own_destination);
  }

  // What the new file must have, before a byte of it is written: the program's own file is
  // the running user's and never more open than the source; a file the operator named keeps
  // what it had.
  const mode_t own_mode = NewFileMode(source_stat.st_mode);
  if (checks.own_destination || !target->exists) {
    ::fchmod(out.get(), own_mode);
  } else if (const std::string why = KeepAttributes(out.get(), *target, destination);
             !why.empty()) {
    return Refused(why);
  }

  // Whether the old destination holds what the source holds, when that decides its keeping.
  const bool keep_differing = target->exists && !checks.keep_replaced_as.empty();
  bool same = keep_differing && target->readable;
  // The kernel copies a MiB at a time where it can, which here takes half the time of
  // reading and writing. Where it cannot, or fails, or finds the end, reading and writing
  // go on from there: they tell which side failed, and confirm the end.
  bool in_kernel = true;
  off_t copied = 0;
  off_t flushed = 0;
  for (;;) {
    ssize_t n = in_kernel ? CopyInKernel(in.get(), out.get(), copied, kFlushStepBytes) : -1;
    if (n <= 0) {
      in_kernel = false;
      n = ReadFullAt(in.get(), chunk, kCopyChunkBytes, copied);
      if (n < 0) return Refused("Read failure", source);
      if (n == 0) break;
      if (!WriteAllAt(out.get(), chunk, static_cast<std::size_t>(n), copied)) {
        return WriteRefused(errno, destination);
      }
    }
    const auto size = static_cast<std::size_t>(n);
    if (same && in_kernel) {
      same =
          SameBytesAt(in.get(), target->old.get(), copied, size, chunk, old_chunk, kCopyChunkBytes);
    } else if (same) {  // the bytes just written are at hand
      same = ReadFullAt(target->old.get(), old_chunk, size, copied) == n &&
             std::memcmp(chunk, old_chunk, size) == 0;
    }
    copied += n;
    if (copied - flushed >= kFlushStepBytes) {
      ::sync_file_range(out.get(), flushed, copied - flushed, SYNC_FILE_RANGE_WRITE);
      flushed = copied;
    }
  }
  // A file that gives fewer bytes than its length is no file to keep a copy of.
  if (copied < source_stat.st_size) {
    CommandResult result = Refused("File cannot be read in full", source);
    result.mismatch = CopyMismatch::kShortSource;
    return result;
  }
  if (same) same = ReadFullAt(target->old.get(), old_chunk, 1, copied) == 0;
  // What was compared was read apart from what was copied: a source written meanwhile
  // may differ from both, so the old file is kept.
  if (same) {
    struct stat source_after;
    same = ::fstat(in.get(), &source_after) == 0 && IdentityOf(source_after) == source_identity;
  }

  struct stat written;
  if (::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0) {
    return WriteRefused(errno, destination);
  }
  staged->destination = std::string(destination);
  staged->keep_replaced_as = checks.keep_replaced_as;
  staged->base = base;
  staged->dir_fd = std::move(dir_fd);
  staged->out = std::move(out);
  staged->keep_differing = keep_differing;
  staged->same = same;
  staged->own_mode = own_mode;
  staged->target = std::move(*target);
  staged->result.succeeded = true;
  staged->result.output = "        1 file(s) copied\n";
  staged->result.source = source_identity;
  staged->result.written = IdentityOf(written);
  if (checks.stage && context.staged != nullptr) {
    CommandResult result = staged->result;
    *context.staged = std::move(staged);
    return result;
  }
  return CommitCopy(*staged);
}

CommandResult FinishStagedCopy(std::unique_ptr<StagedCopy>& staged, bool keep) {
  if (!staged) return Refused("No copy to finish");
  std::unique_ptr<StagedCopy> copy = std::move(staged);
  if (!keep) {
    CloseAside(copy->out, copy->target.old);
    CommandResult result;
    result.reason = "Copy dropped";
    return result;
  }
  return CommitCopy(*copy);
}

void RemoveNamedTemporary() {
  if (g_temp_named) ::unlinkat(g_temp_dir_fd, g_temp_name, 0);
}

DosFiles::DosFiles(std::string drive_dir) {
  char resolved[PATH_MAX];
  drive_dir_ = ::realpath(drive_dir.c_str(), resolved) != nullptr ? resolved : drive_dir;
}

DosFiles::~DosFiles() {
  Close();
  staged_.reset();
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

FileStatus DosFiles::OpenTest(std::string_view dos_path, std::int64_t& length_bytes) {
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  // Without blocking, so that a FIFO cannot hang the program.
  int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  struct stat st;
  FileStatus status = FileStatus::kOk;
  if (::fstat(fd, &st) != 0) {
    status = StatusFromErrno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    status = FileStatus::kIsDirectory;
  } else if (!S_ISREG(st.st_mode) || OnKernelFileSystem(fd)) {
    status = FileStatus::kNotAFile;
  } else {
    length_bytes = st.st_size;
  }
  ::close(fd);
  return status;
}

FileStatus DosFiles::OpenByteMode(std::string_view dos_path) {
  Close();
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  int fd = ::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  FileStatus write_refusal = FileStatus::kOk;
  if (fd < 0) {
    write_refusal = StatusFromErrno(errno);
    if (write_refusal == FileStatus::kAccessDenied || write_refusal == FileStatus::kReadOnlyFs) {
      fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }
  if (fd < 0) return StatusFromErrno(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || OnKernelFileSystem(fd)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? FileStatus::kIsDirectory : FileStatus::kNotAFile;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  write_refusal_ = write_refusal;
  return FileStatus::kOk;
}

FileStatus DosFiles::OpenWriteTest(std::string_view dos_path) {
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  // Without blocking or truncating: nothing of the file changes.
  const int fd = ::open(path->c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  struct stat st;
  FileStatus status = FileStatus::kOk;
  if (::fstat(fd, &st) != 0) {
    status = StatusFromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    status = S_ISDIR(st.st_mode) ? FileStatus::kIsDirectory : FileStatus::kNotAFile;
  }
  ::close(fd);
  return status;
}

FileStatus DosFiles::ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) {
  if (fd_ < 0) return FileStatus::kNotOpen;
  bytes.assign(count, '\0');
  if (ReadFullAt(fd_, bytes.data(), count, offset) < 0) return StatusFromErrno(errno);
  return FileStatus::kOk;
}

FileStatus DosFiles::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (fd_ < 0) return FileStatus::kNotOpen;
  if (write_refusal_ != FileStatus::kOk) return write_refusal_;
  if (!WriteAllAt(fd_, bytes.data(), bytes.size(), offset)) return StatusFromErrno(errno);
  return FileStatus::kOk;
}

FileStatus DosFiles::Length(std::int64_t& length_bytes) {
  if (fd_ < 0) return FileStatus::kNotOpen;
  // CHANGE asks this every few records. A seek to the end answers at half the cost of a
  // stat, and this file is only read and written at given positions.
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  if (end < 0) return StatusFromErrno(errno);
  length_bytes = end;
  return FileStatus::kOk;
}

void DosFiles::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileStatus DosFiles::Identify(FileIdentity& identity) {
  if (fd_ < 0) return FileStatus::kNotOpen;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return StatusFromErrno(errno);
  identity = IdentityOf(st);
  return FileStatus::kOk;
}

FileStatus DosFiles::LockOpenFile() {
  if (fd_ < 0) return FileStatus::kNotOpen;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return FileStatus::kOk;
  return errno == EWOULDBLOCK ? FileStatus::kInUse : StatusFromErrno(errno);
}

FileStatus DosFiles::Stat(std::string_view dos_path, bool follow_links, FileIdentity& identity) {
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  struct stat st;
  if ((follow_links ? ::stat(path->c_str(), &st) : ::lstat(path->c_str(), &st)) != 0) {
    return StatusFromErrno(errno);
  }
  identity = IdentityOf(st);
  return FileStatus::kOk;
}

FileStatus DosFiles::LockDrive() {
  if (lock_fd_ >= 0) return FileStatus::kOk;
  UniqueFd dir(::open(drive_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return StatusFromErrno(errno);
  if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? FileStatus::kInUse : StatusFromErrno(errno);
  }
  lock_fd_ = dir.Release();
  return FileStatus::kOk;
}

FileStatus DosFiles::DiffFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                               std::vector<ByteSpan>& spans, FileIdentity& a_identity,
                               FileIdentity& b_identity, std::string& failed_name) {
  spans.clear();
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * kInPlaceChunkBytes]);
  if (!buffer) return FileStatus::kIoError;
  UniqueFd fds[2];
  FileIdentity* identities[2] = {&a_identity, &b_identity};
  const std::string_view names[2] = {dos_a, dos_b};
  for (int i = 0; i < 2; ++i) {
    failed_name = std::string(names[i]);
    auto path = ResolveDosPath(names[i], drive_dir_);
    if (!path) return FileStatus::kNotFound;
    const bool own = i == 0 && a_own;
    fds[i].Reset(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (own ? O_NOFOLLOW : 0)));
    if (!fds[i].ok()) {
      return errno == ELOOP && own ? FileStatus::kAccessDenied : StatusFromErrno(errno);
    }
    struct stat st;
    if (::fstat(fds[i].get(), &st) != 0) return StatusFromErrno(errno);
    if (!S_ISREG(st.st_mode) || OnKernelFileSystem(fds[i].get())) return FileStatus::kNotAFile;
    *identities[i] = IdentityOf(st);
  }
  char* const a = buffer.get();
  char* const b = buffer.get() + kInPlaceChunkBytes;
  off_t at = 0;
  auto add = [&spans](std::int64_t offset, std::int64_t length) {
    if (!spans.empty() && spans.back().offset + spans.back().length_bytes == offset) {
      spans.back().length_bytes += length;
    } else {
      spans.push_back({offset, length});
    }
  };
  for (;;) {
    const ssize_t na = ReadFullAt(fds[0].get(), a, kInPlaceChunkBytes, at);
    if (na < 0) {
      failed_name = std::string(dos_a);
      return StatusFromErrno(errno);
    }
    const ssize_t nb = ReadFullAt(fds[1].get(), b, kInPlaceChunkBytes, at);
    if (nb < 0) {
      failed_name = std::string(dos_b);
      return StatusFromErrno(errno);
    }
    const ssize_t common = std::min(na, nb);
    for (ssize_t i = 0; i < common;) {
      if (a[i] == b[i]) {
        ++i;
        continue;
      }
      ssize_t j = i + 1;
      while (j < common && a[j] != b[j]) ++j;
      add(at + i, j - i);
      i = j;
    }
    if (na != nb) {
      // One file ends here; the rest of the longer one differs.
      add(at + common, std::max(na, nb) - common);
      const int longer = na > nb ? 0 : 1;
      struct stat st;
      if (::fstat(fds[longer].get(), &st) == 0 && st.st_size > at + std::max(na, nb)) {
        add(at + std::max(na, nb), st.st_size - (at + std::max(na, nb)));
      }
      break;
    }
    if (na == 0) break;
    at += na;
  }
  return FileStatus::kOk;
}

CommandResult DosFiles::RunCommand(const std::vector<std::string>& words,
                                   const CopyChecks& checks) {
  if (words.size() == 3 && SameIgnoringCase(words[0], "COPY")) {
    try {
      staged_.reset();
      CopyContext context;
      context.staged = &staged_;
      // Holding the lock, a run may tell its own kind's leftovers from a live run's files.
      context.remove_stale_copies = lock_fd_ >= 0;
      return CopyFile(words[1], words[2], drive_dir_, checks, context);
    } catch (const std::bad_alloc&) {
      return Refused("Insufficient memory");
    }
  }
  CommandResult result;
  result.reason = "Bad command or file name";
  result.output = result.reason + "\n";
  return result;
}

CommandResult DosFiles::FinishCopy(bool keep) { return FinishStagedCopy(staged_, keep); }

}  // namespace host
