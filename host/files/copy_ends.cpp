#include "host/files/copy_ends.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "host/files/copy_report.h"
#include "host/files/dos_path.h"
#include "host/files/file_io.h"
#include "host/files/file_reason.h"

namespace host {
namespace {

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
  // Looked at again before it is opened: another user who may write the directory can put
  // a FIFO or a device in its place meanwhile, and such a thing is never opened.
  struct stat opened;
  const FileStatus status = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW, d.old, opened);
  if (status == FileStatus::kOk) {
    d.st = opened;
    d.readable = true;
  } else if (status != FileStatus::kAccessDenied || errno != EACCES) {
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

}  // namespace

std::optional<CommandResult> OpenCopyEnds(std::string_view source, std::string_view destination,
                                          const std::string& drive_dir, const CopyPlan& plan,
                                          CopyEnds& ends) {
  auto source_path = ResolveDosPath(source, drive_dir);
  if (!source_path) return Refused("File not found", source);
  UniqueFd in;
  struct stat source_stat;
  if (const FileStatus opened = OpenRegularFile(
          *source_path, O_RDONLY | (plan.own_source ? O_NOFOLLOW : 0), in, source_stat);
      opened != FileStatus::kOk) {
    const int error = errno;
    if (opened == FileStatus::kUntrustedLink) return Refused(FileReason(opened, source));
    if (opened == FileStatus::kNotAFile || opened == FileStatus::kIsDirectory) {
      return Refused("File not found", source);
    }
    if (error == ELOOP && plan.own_source) return Refused("Access denied", source);
    if (MachineCause(error)) return WriteRefused(error, source);
    return opened == FileStatus::kAccessDenied ? Refused("Access denied", source)
                                               : Refused("File not found", source);
  }
  const FileIdentity source_identity = IdentityOf(source_stat);
  if (plan.source && !(source_identity == *plan.source)) {
    return Mismatched(CopyMismatch::kSource, source);
  }

  auto destination_path = ResolveDosPath(destination, drive_dir);
  if (!destination_path) return Refused("Access denied", destination);
  errno = 0;
  FileStatus refusal = FileStatus::kOk;
  std::optional<Destination> target = plan.own_destination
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
    if (plan.destination && !plan.destination->SameFile(IdentityOf(target->st))) {
      return Mismatched(CopyMismatch::kDestination, destination);
    }
    // Two runs must not write one file at once.
    if (!plan.own_destination && ::flock(target->old.get(), LOCK_EX | LOCK_NB) != 0) {
      return errno == EWOULDBLOCK ? Refused("Sharing violation", destination)
                                  : Refused("Access denied", destination);
    }
  }
  const auto [dir, base] = SplitPath(target->path);
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd.ok()) {
    return MachineCause(errno) ? WriteRefused(errno, destination)
                               : Refused("Access denied", destination);
  }
  ends.source = source;
  ends.destination = destination;
  ends.source_path = std::move(*source_path);
  ends.in = std::move(in);
  ends.source_stat = source_stat;
  ends.source_identity = source_identity;
  ends.target = std::move(*target);
  ends.dir_fd = std::move(dir_fd);
  ends.base = base;
  return std::nullopt;
}

}  // namespace host
