#include "host/files/file_io.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

namespace host {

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

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.length_bytes = st.st_size;
  identity.mtime_ns =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity.ctime_ns =
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  identity.owner = st.st_uid;
  identity.group = st.st_gid;
  identity.mode = st.st_mode & 07777;
  return identity;
}

namespace {

// Once the program has made a thread (COPY closes files on one), glibc's pwrite is a thread
// cancellation point for the rest of the run, with atomic operations around each system
// call. The program cancels no thread, so CHANGE's writes skip that wrapper where the offset
// goes in one register, and each costs less beyond the kernel's own work; 32-bit machines
// split the offset by rules of their own, and keep pwrite.
ssize_t PlainWriteAt(int fd, const char* data, std::size_t size, off_t offset) {
#if defined(__linux__) && defined(__LP64__)
  return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, data, size, offset));
#else
  return ::pwrite(fd, data, size, offset);
#endif
}

}  // namespace

bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = PlainWriteAt(fd, data, size, offset);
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

ssize_t CopyInKernel(int in, int out, off_t at, std::size_t size) {
  for (;;) {
    loff_t from = at;
    loff_t to = at;
    const ssize_t n = ::copy_file_range(in, &from, out, &to, size, 0);
    if (n >= 0 || errno != EINTR) return n;
  }
}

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

namespace {

// As the kernel counts them: more links than this on one way is a loop.
constexpr int kMaxLinks = 40;

// A link that root made, or the running user, or the owner of what it leads to, is as good
// as that file's own name: no one else can make a root run reach a file through it.
bool TrustedLink(uid_t link_owner, uid_t target_owner) {
  return link_owner == 0 || link_owner == ::geteuid() || link_owner == target_owner;
}

struct Walk {
  int links = 0;
  bool untrusted = false;
};

// An O_PATH handle on what `path` names from the directory `from`, one component at a time,
// following links as OpenRegularFile says; the last one only with `follow_last`. -1 with
// errno set when it cannot.
int Resolve(int from, std::string_view path, bool follow_last, Walk& walk) {
  UniqueFd at(::openat(path.starts_with('/') ? AT_FDCWD : from, path.starts_with('/') ? "/" : ".",
                       O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.ok()) return -1;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string component(path.substr(start, end - start));
    start = end + 1;
    if (component.empty() || component == ".") continue;
    const bool last = path.find_first_not_of('/', end) == std::string_view::npos;
    UniqueFd next(::openat(at.get(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.ok()) return -1;
    struct stat link;
    if (::fstat(next.get(), &link) != 0) return -1;
    if (!S_ISLNK(link.st_mode) || (last && !follow_last)) {
      if (S_ISLNK(link.st_mode)) {
        errno = ELOOP;
        return -1;
      }
      at = std::move(next);
      continue;
    }
    if (++walk.links > kMaxLinks) {
      errno = ELOOP;
      return -1;
    }
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(next.get(), "", target, sizeof target);
    if (length < 0) return -1;
    if (static_cast<std::size_t>(length) == sizeof target) {
      errno = ENAMETOOLONG;
      return -1;
    }
    UniqueFd reached(
        Resolve(at.get(), std::string_view(target, static_cast<std::size_t>(length)), true, walk));
    if (!reached.ok()) return -1;
    struct stat led_to;
    if (::fstat(reached.get(), &led_to) != 0) return -1;
    if (!TrustedLink(link.st_uid, led_to.st_uid)) {
      walk.untrusted = true;
      errno = EPERM;
      return -1;
    }
    at = std::move(reached);
  }
  return at.Release();
}

}  // namespace

FileStatus OpenRegularFile(const std::string& path, int flags, UniqueFd& fd, struct stat& st) {
  fd.Reset();
  Walk walk;
  UniqueFd handle(Resolve(AT_FDCWD, path, (flags & O_NOFOLLOW) == 0, walk));
  if (!handle.ok()) return walk.untrusted ? FileStatus::kUntrustedLink : StatusFromErrno(errno);
  if (::fstat(handle.get(), &st) != 0) return StatusFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return FileStatus::kIsDirectory;
  if (!S_ISREG(st.st_mode) || OnKernelFileSystem(handle.get())) return FileStatus::kNotAFile;
  const int access = flags & O_ACCMODE;
  // The handle's own entry in /proc opens the very file it holds, whatever its name leads
  // to now.
  const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
  fd.Reset(::open(self.c_str(), access | O_CLOEXEC));
  if (!fd.ok() && errno == ENOENT) {
    // Without /proc, by its name again, and only if that is still the same file.
    fd.Reset(
        ::open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (flags & O_NOFOLLOW)));
    struct stat named;
    if (fd.ok() && (::fstat(fd.get(), &named) != 0 || named.st_dev != st.st_dev ||
                    named.st_ino != st.st_ino)) {
      fd.Reset();
      return FileStatus::kNotFound;
    }
    if (fd.ok()) {
      const int now = ::fcntl(fd.get(), F_GETFL);
      if (now >= 0) (void)::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK);
    }
  }
  if (!fd.ok()) return StatusFromErrno(errno);
  // The file as opened: its length and times may have moved since the look.
  if (::fstat(fd.get(), &st) != 0) return StatusFromErrno(errno);
  return FileStatus::kOk;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace host
