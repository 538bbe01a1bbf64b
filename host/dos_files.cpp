#include "host/dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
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

// The one temporary file that has a name, for the signal handlers. Set in an order that a
// handler may run between any two steps.
int g_temp_dir_fd = -1;
char g_temp_name[32];
volatile sig_atomic_t g_temp_named = 0;

// A name for the new file beside the destination. It is registered before the name exists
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
      if (::linkat(fd, "", dir_fd_, g_temp_name, AT_EMPTY_PATH) == 0) return true;
      // Without CAP_DAC_READ_SEARCH the empty path is refused; /proc names the file too.
      if (errno == ENOENT) {
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, proc.c_str(), dir_fd_, g_temp_name, AT_SYMLINK_FOLLOW) == 0) {
          return true;
        }
      }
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
  const char* name() const { return g_temp_name; }
  // The name has been renamed away.
  void Disarm() {
    g_temp_named = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    armed_ = false;
  }

 private:
  void Arm() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      const auto seed = static_cast<unsigned>(::time(nullptr)) * 31u +
                        static_cast<unsigned>(::getpid()) + 977u * ++fallback_count_;
      for (std::size_t i = 0; i < sizeof random; ++i) {
        random[i] = static_cast<unsigned char>(seed >> (5 * i));
      }
    }
    char name[sizeof g_temp_name] = ".zuncolor-copy-";
    std::size_t at = std::strlen(name);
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

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// The destination as it stands, before anything is written.
struct Destination {
  std::string path;  // the name to rename over
  bool exists = false;
  struct stat st {};
  // The old file, open where it may be: read to compare it when it is the program's own, and
  // held so that its release waits until after the copy.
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
  // Opened for writing, without truncating, only to learn that it may be written.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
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
  // Every buffer first, so that nothing is made when memory runs out.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * kCopyChunkBytes]);
  if (!buffer) return Refused("Insufficient memory");
  char* const chunk = buffer.get();
  char* const old_chunk = buffer.get() + kCopyChunkBytes;

  auto source_path = ResolveDosPath(source, drive_dir);
  if (!source_path) return Refused("File not found", source);
  UniqueFd in(::open(source_path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in.ok()) {
    if (MachineCause(errno)) return WriteRefused(errno, source);
    return StatusFromErrno(errno) == FileStatus::kAccessDenied ? Refused("Access denied", source)
                                                               : Refused("File not found", source);
  }
  struct stat source_stat;
  if (::fstat(in.get(), &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) {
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
  }

  const auto [dir, base] = SplitPath(target->path);
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.ok()) {
    return MachineCause(errno) ? WriteRefused(errno, destination)
                               : Refused("Access denied", destination);
  }
  // The new file has no name until it is complete, so that nothing can be left of it; where
  // the file system cannot make unnamed files it is named from the start.
  TemporaryName temp(dir_fd.get());
  UniqueFd out(::openat(dir_fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  const bool unnamed = out.ok();
  if (!unnamed) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return WriteRefused(errno, destination);
    }
    out.Reset(temp.Create());
    if (!out.ok()) return WriteRefused(errno, destination);
  }

  // Whether the old destination holds what the source holds, when that decides its keeping.
  const bool keep_differing = target->exists && !checks.keep_replaced_as.empty();
  bool same = keep_differing && target->old.ok();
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
  if (same) same = ReadFullAt(target->old.get(), old_chunk, 1, copied) == 0;
  // What was compared was read apart from what was copied: a source written meanwhile
  // may differ from both, so the old file is kept.
  if (same) {
    struct stat source_after;
    same = ::fstat(in.get(), &source_after) == 0 && IdentityOf(source_after) == source_identity;
  }

  ::fchmod(out.get(),
           target->exists ? (target->st.st_mode & 07777) : NewFileMode(source_stat.st_mode));
  if (target->exists) {
    [[maybe_unused]] int ignored = ::fchown(out.get(), target->st.st_uid, target->st.st_gid);
  }
  struct stat written;
  if (::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0) {
    return WriteRefused(errno, destination);
  }
  if (unnamed && !temp.Link(out.get())) return WriteRefused(errno, destination);

  std::string kept;
  UniqueFd earlier_kept;
  if (keep_differing && !same) {
    auto match = CaseMatch(dir, checks.keep_replaced_as);
    kept = match ? *match : checks.keep_replaced_as;
    // Held, like the old file, so that the file the name held is released aside.
    earlier_kept.Reset(::openat(dir_fd.get(), kept.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // One of the two names holds the old file at every moment.
    if (::renameat(dir_fd.get(), base.c_str(), dir_fd.get(), kept.c_str()) != 0) {
      return Refused("Access denied", checks.keep_replaced_as);
    }
  }
  if (::renameat(dir_fd.get(), temp.name(), dir_fd.get(), base.c_str()) != 0) {
    if (!kept.empty()) ::renameat(dir_fd.get(), kept.c_str(), dir_fd.get(), base.c_str());
    return Refused("Access denied", destination);
  }
  temp.Disarm();
  ::fsync(dir_fd.get());
  // The new file is closed first: the old one's release, aside, would hold its close up.
  out.Reset();
  CloseAside(target->old, earlier_kept);
  CommandResult result;
  result.succeeded = true;
  result.output = "        1 file(s) copied\n";
  result.source = source_identity;
  result.written = IdentityOf(written);
  return result;
}

void RemoveNamedTemporary() {
  if (g_temp_named) ::unlinkat(g_temp_dir_fd, g_temp_name, 0);
}

DosFiles::DosFiles(std::string drive_dir) {
  char resolved[PATH_MAX];
  drive_dir_ = ::realpath(drive_dir.c_str(), resolved) != nullptr ? resolved : drive_dir;
}

DosFiles::~DosFiles() { Close(); }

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
  } else if (!S_ISREG(st.st_mode)) {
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
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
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
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, bytes.data() + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return FileStatus::kOk;
}

FileStatus DosFiles::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (fd_ < 0) return FileStatus::kNotOpen;
  if (write_refusal_ != FileStatus::kOk) return write_refusal_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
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

CommandResult DosFiles::RunCommand(const std::vector<std::string>& words,
                                   const CopyChecks& checks) {
  if (words.size() == 3 && SameIgnoringCase(words[0], "COPY")) {
    try {
      return CopyFile(words[1], words[2], drive_dir_, checks);
    } catch (const std::bad_alloc&) {
      return Refused("Insufficient memory");
    }
  }
  CommandResult result;
  result.reason = "Bad command or file name";
  result.output = result.reason + "\n";
  return result;
}

}  // namespace host
