#include "host/files/copy.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/end_signals.h"
#include "host/files/dos_path.h"
#include "host/files/file_io.h"
#include "host/files/file_reason.h"
#include "host/files/temporary_name.h"
#include "host/unique_fd.h"

namespace host {
namespace {

constexpr std::string_view kNoneCopied = "        0 file(s) copied\n";
constexpr std::string_view kOneCopied = "        1 file(s) copied\n";
constexpr std::size_t kCopyChunkBytes = 1 << 16;
// The write-back of each MiB starts as the copy goes, rather than all at the final fsync,
// which measured faster (README, Performance).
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

// A source that gave fewer bytes than its length: no file to copy.
CommandResult ShortSource(std::string_view source) {
  CommandResult result = Refused("File cannot be read in full", source);
  result.mismatch = CopyMismatch::kShortSource;
  return result;
}

// A copy that an end signal, held by its caller, stopped between two chunks: the destination
// holds the source's first `done_bytes` bytes in place, or (0) is as it was.
CommandResult StoppedAt(off_t done_bytes, const FileIdentity& source) {
  CommandResult result = Refused("Copy stopped");
  result.stopped = true;
  result.done_bytes = done_bytes;
  result.source = source;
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
// pages there and then, a large part of a large board's copy. A thread of its own closes
// such files, so that a copy that replaced its destination whole (UNDO of a file of another
// length) reports without waiting for the old file's release; no signal is ever taken on
// that thread.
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
  // pthread_sigmask fails only for an unknown `how`; both calls name a valid one.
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

std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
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

// Finds a destination the operator named: through links that may be trusted, and only one
// that may be written. `refusal` says why not where the cause is no failure of the system's.
std::optional<Destination> NamedDestination(const std::string& path, FileStatus& refusal) {
  Destination d;
  d.path = path;
  // Opened for writing, without truncating: to learn that it may be written, and to write
  // it in place. Read too where it may be, to write only what differs.
  UniqueFd fd;
  FileStatus opened = OpenRegularFile(path, O_RDWR, fd, d.st);
  d.readable = opened == FileStatus::kOk;
  if (opened == FileStatus::kAccessDenied) opened = OpenRegularFile(path, O_WRONLY, fd, d.st);
  if (opened != FileStatus::kOk) {
    if (opened == FileStatus::kNotFound && errno == ENOENT) return d;
    refusal = opened;
    return std::nullopt;
  }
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

// Gives the new file `out` the owner, group and mode (07777) of the file it stands for. The
// reason when it cannot, empty when done.
std::string KeepOwnerAndMode(int out, uid_t owner, gid_t group, mode_t mode,
                             const std::string& name) {
  struct stat now;
  if (::fstat(out, &now) != 0) return "Access denied - " + name;
  if ((now.st_uid != owner || now.st_gid != group) && ::fchown(out, owner, group) != 0) {
    return "Access denied - cannot keep the owner of " + name;
  }
  if (::fchmod(out, mode & 07777) != 0) return "Access denied - cannot keep the mode of " + name;
  return {};
}

// The mode for the program's own copy `out` of `source`, after giving it the source's group
// where the run may: never more open to anyone than the source. Where the copy keeps
// another group (a set-group-ID directory's, which the run may not change), a member of
// either group may be in another class on the other file, so the copy's group and others
// keep only what both the source's group and its others may.
mode_t NoMoreOpenThanTheSource(int out, const struct stat& source, mode_t mode) {
  struct stat now;
  if (::fstat(out, &now) == 0 && now.st_gid == source.st_gid) return mode;
  if (::fchown(out, static_cast<uid_t>(-1), source.st_gid) == 0) return mode;
  const mode_t both = (source.st_mode >> 3) & source.st_mode & 0007;
  return (mode & 0700) | (mode & (both << 3)) | (mode & both);
}

// Gives the new file `out` what the old destination had: owner, group, mode, ACL and
// extended attributes. The reason when it cannot, empty when done.
std::string KeepAttributes(int out, const Destination& old, std::string_view dos_name) {
  const std::string name(DosBaseName(dos_name));
  if (std::string why = KeepOwnerAndMode(out, old.st.st_uid, old.st.st_gid, old.st.st_mode, name);
      !why.empty()) {
    return why;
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

constexpr char kOriginAttribute[] = "user.zuncolor.origin";
constexpr std::string_view kOriginTag = "zuncolor-origin-1";

// The record's fields, each ended by a NUL byte.
std::string EncodeOrigin(const BackupOrigin& origin) {
  std::string value;
  for (const std::string& field :
       {std::string(kOriginTag), std::to_string(origin.device), std::to_string(origin.inode),
        std::to_string(origin.made_ns), std::to_string(origin.length_bytes),
        std::to_string(origin.backup_mtime_ns), origin.host_path, origin.dos_path}) {
    value += field;
    value += '\0';
  }
  return value;
}

std::optional<BackupOrigin> DecodeOrigin(std::string_view value) {
  std::vector<std::string> fields;
  while (!value.empty()) {
    const std::size_t end = value.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.emplace_back(value.substr(0, end));
    value.remove_prefix(end + 1);
  }
  if (fields.size() != 8 || fields[0] != kOriginTag) return std::nullopt;
  BackupOrigin origin;
  char* end = nullptr;
  origin.device = std::strtoull(fields[1].c_str(), &end, 10);
  origin.inode = std::strtoull(fields[2].c_str(), &end, 10);
  origin.made_ns = std::strtoll(fields[3].c_str(), &end, 10);
  origin.length_bytes = std::strtoll(fields[4].c_str(), &end, 10);
  origin.backup_mtime_ns = std::strtoll(fields[5].c_str(), &end, 10);
  origin.host_path = fields[6];
  origin.dos_path = fields[7];
  return origin;
}

std::int64_t MtimeNs(const struct stat& st) {
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// The record of the file `st` describes, from the attribute's `value`: none where the file
// was written since it was recorded.
std::optional<BackupOrigin> CheckedOrigin(std::string_view value, const struct stat& st) {
  auto origin = DecodeOrigin(value);
  if (!origin || origin->length_bytes != st.st_size || origin->backup_mtime_ns != MtimeNs(st)) {
    return std::nullopt;
  }
  return origin;
}

bool NoUserAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Where the file system keeps no user attributes, the records of a directory's backups live
// in kOriginFile beside them, each the backup's inode and then its record's fields.
constexpr int kSidecarFields = 9;

std::vector<std::pair<std::uint64_t, std::string>> SidecarRecords(int dir_fd) {
  std::vector<std::pair<std::uint64_t, std::string>> records;
  UniqueFd fd(::openat(dir_fd, kOriginFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    return records;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (ReadFullAt(fd.get(), text.data(), text.size(), 0) != st.st_size) return records;
  std::string_view rest = text;
  for (;;) {
    std::string_view record = rest;
    std::size_t at = 0;
    int fields = 0;
    while (fields < kSidecarFields && at < rest.size()) {
      const std::size_t end = rest.find('\0', at);
      if (end == std::string_view::npos) return records;
      at = end + 1;
      ++fields;
    }
    if (fields < kSidecarFields) return records;
    record = rest.substr(0, at);
    const std::size_t first = record.find('\0');
    records.emplace_back(std::strtoull(std::string(record.substr(0, first)).c_str(), nullptr, 10),
                         std::string(record.substr(first + 1)));
    rest.remove_prefix(at);
  }
}

std::optional<BackupOrigin> SidecarOrigin(int dir_fd, const struct stat& st) {
  for (const auto& [inode, value] : SidecarRecords(dir_fd)) {
    if (inode == st.st_ino) return CheckedOrigin(value, st);
  }
  return std::nullopt;
}

// Rewrites the directory's record file with `value` for the file `st` describes, keeping
// the records of the files that `names` hold. A record file cut short by a crash records
// nothing, and a load treats such backups as of unknown source.
void WriteSidecar(int dir_fd, const struct stat& st, const std::string& value,
                  const std::vector<std::string>& names) {
  std::string text = std::to_string(st.st_ino) + '\0' + value;
  for (const auto& [inode, kept] : SidecarRecords(dir_fd)) {
    if (inode == st.st_ino) continue;
    for (const std::string& name : names) {
      struct stat named;
      if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_ino == inode) {
        text += std::to_string(inode) + '\0' + kept;
        break;
      }
    }
  }
  UniqueFd fd(::openat(dir_fd, kOriginFile,
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat file;
  if (!fd.ok() || ::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode)) return;
  if (::ftruncate(fd.get(), 0) == 0) (void)WriteAllAt(fd.get(), text.data(), text.size(), 0);
}

std::optional<BackupOrigin> OriginOf(int dir_fd, int fd) {
  char value[2 * PATH_MAX];
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const ssize_t size = ::fgetxattr(fd, kOriginAttribute, value, sizeof value);
  if (size < 0) {
    return NoUserAttributes(errno) ? SidecarOrigin(dir_fd, st) : std::nullopt;
  }
  return CheckedOrigin(std::string_view(value, static_cast<std::size_t>(size)), st);
}

// Records `origin` with the complete file `fd` in `dir_fd`: in a user attribute, or where
// the file system keeps none, in the directory's record file, beside the records of the
// files `names` hold.
void RecordOrigin(int dir_fd, int fd, BackupOrigin origin, const std::vector<std::string>& names) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  origin.backup_mtime_ns = MtimeNs(st);
  const std::string value = EncodeOrigin(origin);
  if (::fsetxattr(fd, kOriginAttribute, value.data(), value.size(), 0) != 0 &&
      NoUserAttributes(errno)) {
    WriteSidecar(dir_fd, st, value, names);
  }
}

// A kept backup records the file it now stands for, unless it already records that file.
void UpdateOrigin(int dir_fd, int fd, const BackupOrigin& origin,
                  const std::vector<std::string>& names) {
  if (const auto now = OriginOf(dir_fd, fd); now && now->SameSource(origin)) return;
  RecordOrigin(dir_fd, fd, origin, names);
}

// What a backup of `source` records: its host path, device and inode, and the time now.
BackupOrigin OriginRecord(const std::string& source_path, std::string_view dos_path,
                          const struct stat& source) {
  BackupOrigin origin;
  char resolved[PATH_MAX];
  origin.host_path = ::realpath(source_path.c_str(), resolved) != nullptr ? resolved : source_path;
  origin.dos_path = std::string(dos_path);
  origin.device = source.st_dev;
  origin.inode = source.st_ino;
  origin.length_bytes = source.st_size;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  origin.made_ns = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  return origin;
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
  gid_t own_group = 0;                 // the new file's
  std::optional<BackupOrigin> origin;  // what the new file records of its source
  CommandResult result;
};

namespace {

// Renames `from` to `to` only where `to` is free; where the file system cannot tell, the
// drive's lock keeps other runs away and the name was seen free.
bool RenameToFreeName(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  return ::renameat(dir, from, dir, to) == 0;
}

CommandResult WithReason(CommandResult result, const std::string& more) {
  result.reason += more;
  result.output = result.reason + "\n" + std::string(kNoneCopied);
  return result;
}

// Where the name `kept` is free, the new file takes it and then trades names with the old
// destination, so that no name of its own is ever needed. A failure before the trade leaves
// the destination as it was and `kept` free again.
CommandResult TradeThroughFreeName(StagedCopy& s, const std::string& kept) {
  const int dir = s.dir_fd.get();
  const std::string& older = s.keep_replaced_as;
  const bool named = s.temp->armed() ? RenameToFreeName(dir, s.temp->name(), kept.c_str())
                                     : TemporaryName::LinkUnnamed(s.out.get(), dir, kept.c_str());
  if (!named) return WriteRefused(errno, s.destination);
  if (s.temp->armed()) s.temp->Disarm();
  if (::renameat2(dir, s.base.c_str(), dir, kept.c_str(), RENAME_EXCHANGE) == 0) return {};
  const int error = errno;
  // Where names cannot be traded, the new file goes aside, the old destination takes the free
  // name and the new file the destination's, each step taken back if the next fails.
  if (error == EINVAL && s.temp->Link(s.out.get())) {
    if (::unlinkat(dir, kept.c_str(), 0) != 0) {
      return WithReason(Refused("Access denied", older),
                        "; NOT PUT BACK: " + older + " HOLDS THE NEW COPY");
    }
    if (!RenameToFreeName(dir, s.base.c_str(), kept.c_str())) {
      return Refused("Access denied", older);
    }
    if (::renameat(dir, s.temp->name(), dir, s.base.c_str()) == 0) return {};
    CommandResult failed = Refused("Access denied", s.destination);
    if (RenameToFreeName(dir, kept.c_str(), s.base.c_str())) return failed;
    return WithReason(failed,
                      "; NOT PUT BACK: " + older + " HOLDS WHAT " + s.destination + " HELD");
  }
  CommandResult failed = Refused("Access denied", older);
  if (::unlinkat(dir, kept.c_str(), 0) == 0) return failed;
  return WithReason(failed, "; NOT PUT BACK: " + older + " HOLDS THE NEW COPY");
}

// The new file takes the destination's name while the old destination takes the name
// `kept`, dropping what that name held. The new file is named aside first, and the old
// destination and what `kept` holds trade names in one step, so that every failure before
// the new file has its name leaves both names as they were; and every moment one of the
// two names holds each old file. Where a step back fails, the reason says which name now
// holds what.
CommandResult RotateIntoPlace(StagedCopy& s, const std::string& kept, UniqueFd& earlier_kept) {
  const int dir = s.dir_fd.get();
  const std::string& older = s.keep_replaced_as;
  struct stat kept_st;
  if (::fstatat(dir, kept.c_str(), &kept_st, AT_SYMLINK_NOFOLLOW) != 0) {
    return TradeThroughFreeName(s, kept);
  }
  if (!S_ISREG(kept_st.st_mode)) return Refused("Access denied", older);
  if (!s.temp->armed() && !s.temp->Link(s.out.get())) return WriteRefused(errno, s.destination);
  earlier_kept.Reset(::openat(dir, kept.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (::renameat2(dir, s.base.c_str(), dir, kept.c_str(), RENAME_EXCHANGE) != 0) {
    return errno == EINVAL ? Refused("Cannot keep two backups on this file system", older)
                           : Refused("Access denied", older);
  }
  if (::renameat(dir, s.temp->name(), dir, s.base.c_str()) == 0) return {};
  CommandResult failed = WriteRefused(errno, s.destination);
  if (::renameat2(dir, kept.c_str(), dir, s.base.c_str(), RENAME_EXCHANGE) == 0) return failed;
  (void)::fsync(dir);
  const std::string& bak = s.destination;
  return WithReason(failed, "; NOT PUT BACK: " + bak + " HOLDS WHAT " + older + " HELD, " + older +
                                " WHAT " + bak + " HELD");
}

// Puts the new file of `s` in place: with one of the two names holding the old file at every
// moment, and with no name of its own on the way where the destination's name is free.
CommandResult CommitCopy(StagedCopy& s) {
  const int dir = s.dir_fd.get();
  CommandResult result = s.result;
  // The old file is kept when it is the program's own and holds what the copy holds.
  if (s.keep_differing && s.same && s.target.st.st_uid == ::geteuid() &&
      s.target.st.st_gid == s.own_group && (s.target.st.st_mode & 07777) == s.own_mode) {
    if (s.origin) {
      UpdateOrigin(dir, s.target.old.get(), *s.origin, {s.base, s.keep_replaced_as});
    }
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
  UniqueFd earlier_kept;
  if (s.keep_differing && !s.same) {
    auto match = CaseMatch(s.target.path.substr(0, s.target.path.size() - s.base.size()),
                           s.keep_replaced_as);
    // Held, like the old file, so that the file the name held is released aside.
    if (CommandResult rotated =
            RotateIntoPlace(s, match ? *match : s.keep_replaced_as, earlier_kept);
        !rotated.reason.empty()) {
      return rotated;
    }
  } else {
    bool placed = false;
    if (!s.temp->armed() && !s.target.exists) {
      placed = TemporaryName::LinkUnnamed(s.out.get(), dir, s.base.c_str());
    }
    if (!placed) {
      if (!s.temp->armed() && !s.temp->Link(s.out.get())) {
        return WriteRefused(errno, s.destination);
      }
      if (::renameat(dir, s.temp->name(), dir, s.base.c_str()) != 0) {
        return Refused("Access denied", s.destination);
      }
    }
  }
  s.temp->Disarm();
  // The rename is made and cannot be taken back; a directory that fails its flush leaves the
  // new name as a rename without one would, so there is nothing to report it against.
  (void)::fsync(dir);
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
      (void)::sync_file_range(out, from, span, SYNC_FILE_RANGE_WRITE);  // a hint; fsync decides
    }
    at += n;
    if (at < source_identity.length_bytes && HeldEndSignal() != 0) {
      return StoppedAt(at, source_identity);
    }
  }
  if (at < source_identity.length_bytes) return ShortSource(source);
  struct stat written;
  if (::fdatasync(out) != 0 || ::fstat(out, &written) != 0) {
    return WriteRefused(errno, destination);
  }
  CommandResult result;
  result.succeeded = true;
  result.output = std::string(kOneCopied);
  result.source = source_identity;
  result.written = IdentityOf(written);
  return result;
}

}  // namespace

namespace {

CommandResult CopyCarefully(std::string_view source, std::string_view destination,
                            const std::string& drive_dir, const CopyChecks& checks,
                            const CopyContext& context) {
  // Every buffer first, so that nothing is made when memory runs out. Writing in place
  // compares a MiB of each file at a time, which keeps its writes few.
  const std::size_t chunk_bytes = checks.in_place ? kCompareChunkBytes : kCopyChunkBytes;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[2 * chunk_bytes]);
  if (!buffer) return Refused("Insufficient memory");
  char* const chunk = buffer.get();
  char* const old_chunk = buffer.get() + chunk_bytes;

  auto source_path = ResolveDosPath(source, drive_dir);
  if (!source_path) return Refused("File not found", source);
  UniqueFd in;
  struct stat source_stat;
  if (const FileStatus opened = OpenRegularFile(
          *source_path, O_RDONLY | (checks.own_source ? O_NOFOLLOW : 0), in, source_stat);
      opened != FileStatus::kOk) {
    const int error = errno;
    if (opened == FileStatus::kUntrustedLink) return Refused(FileReason(opened, source));
    if (opened == FileStatus::kNotAFile || opened == FileStatus::kIsDirectory) {
      return Refused("File not found", source);
    }
    if (error == ELOOP && checks.own_source) return Refused("Access denied", source);
    if (MachineCause(error)) return WriteRefused(error, source);
    return opened == FileStatus::kAccessDenied ? Refused("Access denied", source)
                                               : Refused("File not found", source);
  }
  const FileIdentity source_identity = IdentityOf(source_stat);
  if (checks.source && !(source_identity == *checks.source)) {
    return Mismatched(CopyMismatch::kSource, source);
  }

  auto destination_path = ResolveDosPath(destination, drive_dir);
  if (!destination_path) return Refused("Access denied", destination);
  errno = 0;
  FileStatus refusal = FileStatus::kOk;
  std::optional<Destination> target = checks.own_destination
                                          ? OwnDestination(*destination_path)
                                          : NamedDestination(*destination_path, refusal);
  if (!target) {
    if (refusal == FileStatus::kUntrustedLink) return Refused(FileReason(refusal, destination));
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

  mode_t own_mode = NewFileMode(source_stat.st_mode);
  const bool keep_differing = target->exists && !checks.keep_replaced_as.empty();
  StagedCopyPtr staged(new StagedCopy);
  staged->temp = std::make_unique<TemporaryName>(dir_fd.get());
  staged->destination = std::string(destination);
  staged->keep_replaced_as = checks.keep_replaced_as;
  staged->base = base;
  staged->keep_differing = keep_differing;
  if (checks.own_destination && !checks.origin.empty()) {
    staged->origin = OriginRecord(*source_path, checks.origin, source_stat);
  }
  staged->result.succeeded = true;
  staged->result.output = std::string(kOneCopied);
  staged->result.source = source_identity;
  // Stages the copy, or puts it in place at once.
  auto done = [&](UniqueFd out, bool same, const struct stat& written) {
    staged->dir_fd = std::move(dir_fd);
    staged->out = std::move(out);
    staged->same = same;
    staged->own_mode = own_mode;
    staged->own_group = written.st_gid;
    staged->target = std::move(*target);
    staged->result.written = IdentityOf(written);
    staged->result.pushes_out_older = keep_differing && !same;
    if (checks.stage && context.staged != nullptr) {
      CommandResult result = staged->result;
      *context.staged = std::move(staged);
      return result;
    }
    return CommitCopy(*staged);
  };

  // An old file of the program's own that it would keep as it is anyway (the running user's,
  // of the source's group and the mode a new one would get) is compared first, and then
  // nothing is copied or flushed.
  if (keep_differing && target->readable && target->st.st_size == source_stat.st_size &&
      target->st.st_uid == ::geteuid() && target->st.st_gid == source_stat.st_gid &&
      (target->st.st_mode & 07777) == own_mode) {
    struct stat source_after;
    if (SameBytesAt(in.get(), target->old.get(), 0, static_cast<std::size_t>(source_stat.st_size),
                    chunk, old_chunk, chunk_bytes) &&
        ReadFullAt(target->old.get(), old_chunk, 1, source_stat.st_size) == 0 &&
        ReadFullAt(in.get(), chunk, 1, source_stat.st_size) == 0 &&
        ::fstat(in.get(), &source_after) == 0 && IdentityOf(source_after) == source_identity) {
      const struct stat kept = target->st;
      return done(UniqueFd(), true, kept);
    }
  }

  // The new file has no name until it is complete, so that nothing can be left of it; where
  // the file system cannot make unnamed files it is named from the start.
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
  if (!checks.own_destination && !target->exists && checks.destination) {
    // In place of the file the caller knows, which is gone: what that file had.
    const FileIdentity& was = *checks.destination;
    if (const std::string why = KeepOwnerAndMode(out.get(), was.owner, was.group, was.mode,
                                                 std::string(DosBaseName(destination)));
        !why.empty()) {
      return Refused(why);
    }
  } else if (checks.own_destination || !target->exists) {
    own_mode = NoMoreOpenThanTheSource(out.get(), source_stat, own_mode);
    if (::fchmod(out.get(), own_mode) != 0) return WriteRefused(errno, destination);
  } else if (const std::string why = KeepAttributes(out.get(), *target, destination);
             !why.empty()) {
    return Refused(why);
  }

  // Whether the old destination holds what the source holds, when that decides its keeping.
  bool same = keep_differing && target->readable;
  // The kernel copies a MiB at a time where it can, in about half the time of reading and
  // writing. Where it cannot, or fails, or finds the end, reading and writing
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
      (void)::sync_file_range(out.get(), flushed, copied - flushed,
                              SYNC_FILE_RANGE_WRITE);  // a hint; fsync decides
      flushed = copied;
    }
    // Dropped unnamed, the new file leaves the destination as it was.
    if (copied < source_stat.st_size && HeldEndSignal() != 0) return StoppedAt(0, source_identity);
  }
  // A file that gives fewer bytes than its length is no file to keep a copy of.
  if (copied < source_stat.st_size) return ShortSource(source);
  if (same) same = ReadFullAt(target->old.get(), old_chunk, 1, copied) == 0;
  // What was compared was read apart from what was copied: a source written meanwhile
  // may differ from both, so the old file is kept.
  if (same) {
    struct stat source_after;
    same = ::fstat(in.get(), &source_after) == 0 && IdentityOf(source_after) == source_identity;
  }

  if (staged->origin) {
    RecordOrigin(dir_fd.get(), out.get(), *staged->origin, {base, checks.keep_replaced_as});
  }
  struct stat written;
  if (::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0) {
    return WriteRefused(errno, destination);
  }
  return done(std::move(out), same, written);
}

}  // namespace

CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyChecks& checks) {
  return CopyFile(source, destination, drive_dir, checks, CopyContext{});
}

CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyChecks& checks,
                       const CopyContext& context) {
  try {
    return CopyCarefully(source, destination, drive_dir, checks, context);
  } catch (const std::bad_alloc&) {
    return Refused("Insufficient memory");
  }
}

FileStatus ReadBackupOrigin(const std::string& path, BackupOrigin& origin) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return StatusFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return FileStatus::kAccessDenied;
  char value[2 * PATH_MAX];
  const ssize_t size = ::lgetxattr(path.c_str(), kOriginAttribute, value, sizeof value);
  std::optional<BackupOrigin> found;
  if (size >= 0) {
    found = CheckedOrigin(std::string_view(value, static_cast<std::size_t>(size)), st);
  } else if (NoUserAttributes(errno)) {
    const UniqueFd dir(::open(SplitPath(path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.ok()) found = SidecarOrigin(dir.get(), st);
  }
  if (!found) return FileStatus::kNotFound;
  origin = *found;
  return FileStatus::kOk;
}

void StagedCopyDeleter::operator()(StagedCopy* copy) const { delete copy; }

CommandResult FinishStagedCopy(StagedCopyPtr& staged, bool keep) {
  if (!staged) return Refused("No copy to finish");
  StagedCopyPtr copy = std::move(staged);
  if (!keep) {
    CloseAside(copy->out, copy->target.old);
    CommandResult result;
    result.reason = "Copy dropped";
    return result;
  }
  return CommitCopy(*copy);
}

}  // namespace host
