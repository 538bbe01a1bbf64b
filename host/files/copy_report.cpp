#include "host/files/copy_report.h"

#include <cerrno>

#include "host/files/dos_path.h"
#include "host/files/file_io.h"
#include "host/files/file_reason.h"

namespace host {

CommandResult Refused(std::string_view line, std::string_view name) {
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

CommandResult ShortSource(std::string_view source) {
  CommandResult result = Refused("File cannot be read in full", source);
  result.mismatch = CopyMismatch::kShortSource;
  return result;
}

CommandResult StoppedAt(off_t done_bytes, const FileIdentity& source) {
  CommandResult result = Refused("Copy stopped");
  result.stopped = true;
  result.done_bytes = done_bytes;
  result.source = source;
  return result;
}

CommandResult WriteRefused(int error, std::string_view name) {
  return Refused(CopyWriteReason(error, name));
}

bool MachineCause(int error) { return error == EMFILE || error == ENFILE || error == EROFS; }

// A directory that takes no new file is named, so that the operator is not told the file
// may not be written; the program's own files go by their own name.
CommandResult NoNewFile(int error, std::string_view destination, bool own) {
  if (!own && (error == EACCES || error == EPERM || error == EROFS)) {
    return Refused("Access denied", DosDirectoryName(destination));
  }
  return WriteRefused(error, destination);
}

CommandResult WithReason(CommandResult result, const std::string& more) {
  result.reason += more;
  result.output = result.reason + "\n" + std::string(kNoneCopied);
  return result;
}

}  // namespace host
