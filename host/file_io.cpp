#include "host/file_io.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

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
  return identity;
}

namespace {

// Once the program has made a thread (COPY closes files on one), glibc's pwrite is a thread
// cancellation point for the rest of the run, two atomic operations a call around the system
// call. The program cancels no thread, so CHANGE's writes skip that wrapper where the offset
// goes in one register; 32-bit machines split it by rules of their own, and keep pwrite.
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

}  // namespace host
