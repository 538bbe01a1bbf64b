#include "host/files/dos_files.h"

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

#include "host/files/backup_origin.h"
#include "host/files/file_io.h"
#include "host/unique_fd.h"

namespace host {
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
  const FileStatus status = OpenRegularFile(*path, O_RDONLY, fd, st);
  if (status == FileStatus::kOk) length_bytes = st.st_size;
  return status;
}

FileStatus DosFiles::OpenByteMode(std::string_view dos_path) { return OpenFile(dos_path, true); }

FileStatus DosFiles::OpenForReading(std::string_view dos_path) { return OpenFile(dos_path, false); }

FileStatus DosFiles::OpenFile(std::string_view dos_path, bool for_writing) {
  Close();
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  UniqueFd fd;
  struct stat st;
  FileStatus status = OpenRegularFile(*path, for_writing ? O_RDWR : O_RDONLY, fd, st);
  const FileStatus write_refusal = !for_writing ? FileStatus::kAccessDenied
                                   : fd.ok()    ? FileStatus::kOk
                                                : status;
  if (for_writing &&
      (write_refusal == FileStatus::kAccessDenied || write_refusal == FileStatus::kReadOnlyFs)) {
    status = OpenRegularFile(*path, O_RDONLY, fd, st);
  }
  if (status != FileStatus::kOk) return status;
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
  return OpenRegularFile(*path, O_WRONLY, fd, st);
}

FileStatus DosFiles::ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) {
  if (!fd_.ok()) return FileStatus::kNotOpen;
  // Only the part past the end is cleared: a large read into a buffer of its size already
  // costs no more than the copy from the cache.
  bytes.resize(count);
  const ssize_t got = ReadFullAt(fd_.get(), bytes.data(), count, offset);
  if (got < 0) return StatusFromErrno(errno);
  std::fill(bytes.begin() + got, bytes.end(), '\0');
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

FileStatus DosFiles::SyncData() {
  if (!fd_.ok()) return FileStatus::kNotOpen;
  if (::fdatasync(fd_.get()) != 0) return StatusFromErrno(errno);
  return FileStatus::kOk;
}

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

FileStatus DosFiles::CompareFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                                  std::size_t chunk_bytes, const ChunkVisitor& visit,
                                  FileIdentity& a_identity, FileIdentity& b_identity,
                                  std::string& failed_name) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * chunk_bytes]);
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
    const FileStatus status = OpenRegularFile(*path, O_RDONLY | (own ? O_NOFOLLOW : 0), fds[i], st);
    // A link in place of the program's own file is refused, not followed.
    if (own && status == FileStatus::kNotFound && errno == ELOOP) return FileStatus::kAccessDenied;
    if (status != FileStatus::kOk) return status;
    *identities[i] = IdentityOf(st);
  }
  // Files of two lengths are no copies of each other; the lengths say so without a read.
  if (a_identity.length_bytes != b_identity.length_bytes) return FileStatus::kOk;
  char* const a = buffer.get();
  char* const b = buffer.get() + chunk_bytes;
  for (off_t at = 0;;) {
    const ssize_t na = ReadFullAt(fds[0].get(), a, chunk_bytes, at);
    if (na < 0) {
      failed_name = std::string(dos_a);
      return StatusFromErrno(errno);
    }
    const ssize_t nb = ReadFullAt(fds[1].get(), b, chunk_bytes, at);
    if (nb < 0) {
      failed_name = std::string(dos_b);
      return StatusFromErrno(errno);
    }
    if (na == 0 && nb == 0) break;
    if ((na != nb || std::memcmp(a, b, static_cast<std::size_t>(na)) != 0) &&
        !visit(at, std::string_view(a, static_cast<std::size_t>(na)),
               std::string_view(b, static_cast<std::size_t>(nb)))) {
      break;
    }
    // A file that ended first was written meanwhile; what the other holds past it was seen.
    if (na != nb) break;
    at += na;
  }
  return FileStatus::kOk;
}

CopyContext DosFiles::NewCopy(bool stage) {
  staged_.reset();
  CopyContext context;
  if (stage) context.staged = &staged_;
  // Holding the lock, a run may tell its own kind's leftovers from a live run's files.
  context.remove_stale_copies = lock_fd_.ok();
  return context;
}

CommandResult DosFiles::StageBackup(std::string_view source, std::string_view backup,
                                    std::string_view previous) {
  return host::StageBackup(source, backup, previous, drive_dir_, NewCopy(true));
}

CommandResult DosFiles::FinishBackup(bool keep) { return FinishStagedCopy(staged_, keep); }

CommandResult DosFiles::RestoreInPlace(std::string_view backup, std::string_view destination,
                                       const RestoreChecks& checks) {
  return host::RestoreInPlace(backup, destination, checks, drive_dir_, NewCopy(false));
}

CommandResult DosFiles::RunCommand(const std::vector<std::string>& words) {
  if (words.size() == 3 && SameIgnoringCase(words[0], "COPY")) {
    return ReplaceKeepingMetadata(words[1], words[2], drive_dir_, NewCopy(false));
  }
  CommandResult result;
  result.reason = "Bad command or file name";
  result.output = result.reason + "\n";
  return result;
}

}  // namespace host
