#include "host/files/file_reason.h"

#include <cerrno>

namespace host {

std::string FileReason(FileStatus status, std::string_view name) {
  std::string_view cause;
  switch (status) {
    case FileStatus::kOk:
      return {};
    case FileStatus::kTooManyFiles:
      return "Too many open files";
    case FileStatus::kNotFound:
      cause = "File not found";
      break;
    case FileStatus::kBadName:
      cause = "Invalid file name";
      break;
    case FileStatus::kIsDirectory:
      cause = "Is a directory";
      break;
    case FileStatus::kNotAFile:
      cause = "Not a regular file";
      break;
    case FileStatus::kAccessDenied:
      cause = "Access denied";
      break;
    case FileStatus::kReadOnlyFs:
      cause = "Read-only file system";
      break;
    case FileStatus::kNoSpace:
      cause = "Disk full";
      break;
    case FileStatus::kIoError:
      cause = "I/O error";
      break;
    case FileStatus::kNotOpen:
      cause = "File not open";
      break;
    case FileStatus::kInUse:
      cause = "In use by another run";
      break;
    case FileStatus::kUntrustedLink:
      cause = "Link not owned by the file's owner";
      break;
  }
  std::string reason(cause);
  if (!name.empty()) reason += " - " + std::string(name);
  return reason;
}

std::string CopyWriteReason(int error, std::string_view name) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return std::string(kCopyNoSpace);
    case EIO:
      return std::string(kCopyWriteFailure) + (name.empty() ? "" : " - " + std::string(name));
    case EROFS:
      return FileReason(FileStatus::kReadOnlyFs, name);
    case EMFILE:
    case ENFILE:
      return FileReason(FileStatus::kTooManyFiles, name);
    default:
      return FileReason(FileStatus::kAccessDenied, name);
  }
}

std::string TooManyRecordsReason(std::int64_t records, std::int64_t limit) {
  return std::to_string(records) + (records == 1 ? " record" : " records") + ", at most " +
         std::to_string(limit);
}

}  // namespace host
