#include "host/dos_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/file_io.h"
#include "host/unique_fd.h"

namespace host {
namespace {

// Opens `path` without blocking, so that a FIFO cannot hang the program, and only as a
// regular file of a file system of files (not the kernel's own).
FileStatus OpenRegular(const std::string& path, int flags, UniqueFd& fd, struct stat& st) {
  fd.Reset(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
  if (!fd.ok()) return StatusFromErrno(errno);
  if (::fstat(fd.get(), &st) != 0) return StatusFromErrno(errno);
  if (S_ISDIR(st.st_mode)) return FileStatus::kIsDirectory;
  if (!S_ISREG(st.st_mode) || OnKernelFileSystem(fd.get())) return FileStatus::kNotAFile;
  return FileStatus::kOk;
}

}  // namespace

DosFiles::DosFiles(std::string drive_dir) {
  char resolved[PATH_MAX];
  drive_dir_ = ::realpath(drive_dir.c_str(), resolved) != nullptr ? resolved : drive_dir;
}

DosFiles::~DosFiles() {
  Close();
  staged_.reset();
  lock_fd_.Reset();
}

FileStatus DosFiles::OpenTest(std::string_view dos_path, std::int64_t& length_bytes) {
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  UniqueFd fd;
  struct stat st;
  const FileStatus status = OpenRegular(*path, O_RDONLY, fd, st);
  if (status == FileStatus::kOk) length_bytes = st.st_size;
  return status;
}

FileStatus DosFiles::OpenByteMode(std::string_view dos_path) {
  Close();
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  UniqueFd fd;
  struct stat st;
  FileStatus status = OpenRegular(*path, O_RDWR, fd, st);
  const FileStatus write_refusal = fd.ok() ? FileStatus::kOk : status;
  if (write_refusal == FileStatus::kAccessDenied || write_refusal == FileStatus::kReadOnlyFs) {
    status = OpenRegular(*path, O_RDONLY, fd, st);
  }
  if (status != FileStatus::kOk) return status;
  // The flag only mattered for the open; on a regular file it changes nothing, so a failure
  // to clear it is harmless.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  fd_ = std::move(fd);
  write_refusal_ = write_refusal;
  return FileStatus::kOk;
}

FileStatus DosFiles::OpenWriteTest(std::string_view dos_path) {
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  // Without truncating: nothing of the file changes.
  UniqueFd fd;
  struct stat st;
  return OpenRegular(*path, O_WRONLY | O_NOCTTY, fd, st);
}

FileStatus DosFiles::ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) {
  if (!fd_.ok()) return FileStatus::kNotOpen;
  bytes.assign(count, '\0');
  if (ReadFullAt(fd_.get(), bytes.data(), count, offset) < 0) return StatusFromErrno(errno);
  return FileStatus::kOk;
}

FileStatus DosFiles::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (!fd_.ok()) return FileStatus::kNotOpen;
  if (write_refusal_ != FileStatus::kOk) return write_refusal_;
  if (!WriteAllAt(fd_.get(), bytes.data(), bytes.size(), offset)) return StatusFromErrno(errno);
  return FileStatus::kOk;
}

FileStatus DosFiles::Length(std::int64_t& length_bytes) {
  if (!fd_.ok()) return FileStatus::kNotOpen;
  // CHANGE asks this every few records. A seek to the end answers at half the cost of a
  // stat, and this file is only read and written at given positions.
  const off_t end = ::lseek(fd_.get(), 0, SEEK_END);
  if (end < 0) return StatusFromErrno(errno);
  length_bytes = end;
  return FileStatus::kOk;
}

void DosFiles::Close() { fd_.Reset(); }

FileStatus DosFiles::Identify(FileIdentity& identity) {
  if (!fd_.ok()) return FileStatus::kNotOpen;
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return StatusFromErrno(errno);
  identity = IdentityOf(st);
  return FileStatus::kOk;
}

FileStatus DosFiles::LockOpenFile() {
  if (!fd_.ok()) return FileStatus::kNotOpen;
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return FileStatus::kOk;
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

FileStatus DosFiles::ReadOrigin(std::string_view dos_name, BackupOrigin& origin) {
  auto path = ResolveDosPath(dos_name, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  return ReadBackupOrigin(*path, origin);
}

FileStatus DosFiles::LockDrive() {
  if (lock_fd_.ok()) return FileStatus::kOk;
  UniqueFd dir(::open(drive_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return StatusFromErrno(errno);
  if (::flock(dir.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? FileStatus::kInUse : StatusFromErrno(errno);
  }
  lock_fd_ = std::move(dir);
  // A killed run's copies go as soon as the lock is held, whatever this run goes on to do.
  RemoveStaleCopies(lock_fd_.get());
  return FileStatus::kOk;
}

FileStatus DosFiles::DiffFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                               std::vector<ByteSpan>& spans, FileIdentity& a_identity,
                               FileIdentity& b_identity, std::string& failed_name) {
  spans.clear();
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * kCompareChunkBytes]);
  if (!buffer) return FileStatus::kIoError;
  UniqueFd fds[2];
  FileIdentity* identities[2] = {&a_identity, &b_identity};
  const std::string_view names[2] = {dos_a, dos_b};
  for (int i = 0; i < 2; ++i) {
    failed_name = std::string(names[i]);
    auto path = ResolveDosPath(names[i], drive_dir_);
    if (!path) return FileStatus::kNotFound;
    const bool own = i == 0 && a_own;
    struct stat st;
    const FileStatus status = OpenRegular(*path, O_RDONLY | (own ? O_NOFOLLOW : 0), fds[i], st);
    // A link in place of the program's own file is refused, not followed.
    if (own && !fds[i].ok() && errno == ELOOP) return FileStatus::kAccessDenied;
    if (status != FileStatus::kOk) return status;
    *identities[i] = IdentityOf(st);
  }
  // Files of two lengths are no copies of each other; the lengths say so without a read.
  if (a_identity.length_bytes != b_identity.length_bytes) return FileStatus::kOk;
  char* const a = buffer.get();
  char* const b = buffer.get() + kCompareChunkBytes;
  off_t at = 0;
  auto add = [&spans](std::int64_t offset, std::int64_t length) {
    if (!spans.empty() && spans.back().offset + spans.back().length_bytes == offset) {
      spans.back().length_bytes += length;
    } else {
      spans.push_back({offset, length});
    }
  };
  for (;;) {
    const ssize_t na = ReadFullAt(fds[0].get(), a, kCompareChunkBytes, at);
    if (na < 0) {
      failed_name = std::string(dos_a);
      return StatusFromErrno(errno);
    }
    const ssize_t nb = ReadFullAt(fds[1].get(), b, kCompareChunkBytes, at);
    if (nb < 0) {
      failed_name = std::string(dos_b);
      return StatusFromErrno(errno);
    }
    const ssize_t common = std::min(na, nb);
    if (na == nb && std::memcmp(a, b, static_cast<std::size_t>(na)) == 0) {
      if (na == 0) break;
      at += na;
      continue;
    }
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
    // A file written meanwhile may end first; what the other holds past it differs.
    if (na != nb) {
      add(at + common, std::max(na, nb) - common);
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
    staged_.reset();
    CopyContext context;
    context.staged = &staged_;
    // Holding the lock, a run may tell its own kind's leftovers from a live run's files.
    context.remove_stale_copies = lock_fd_.ok();
    return CopyFile(words[1], words[2], drive_dir_, checks, context);
  }
  CommandResult result;
  result.reason = "Bad command or file name";
  result.output = result.reason + "\n";
  return result;
}

CommandResult DosFiles::FinishCopy(bool keep) { return FinishStagedCopy(staged_, keep); }

}  // namespace host
