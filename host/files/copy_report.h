// COPY's report: the lines that the command interpreter's COPY prints for each way a copy
// ends, which every copy the host makes gives as its outcome.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "host/host.h"

namespace host {

inline constexpr std::string_view kNoneCopied = "        0 file(s) copied\n";
inline constexpr std::string_view kOneCopied = "        1 file(s) copied\n";

// A copy refused with the line `line`, followed by " - " and `name` where one is given.
CommandResult Refused(std::string_view line, std::string_view name = {});
// A copy refused because the file `which` names is not the one its caller knows.
CommandResult Mismatched(CopyMismatch which, std::string_view name);
// A source that gave fewer bytes than its length: no file to copy.
CommandResult ShortSource(std::string_view source);
// A copy that an end signal, held by its caller, stopped between two chunks: the destination
// holds the source's first `done_bytes` bytes in place, or (0) is as it was.
CommandResult StoppedAt(off_t done_bytes, const FileIdentity& source);
// What COPY says when making or writing the new file fails with `error`.
CommandResult WriteRefused(int error, std::string_view name);
// What COPY says when the new file cannot be made beside `destination`; `own` for the
// program's own files.
CommandResult NoNewFile(int error, std::string_view destination, bool own);
// `result` with `more` added to its reason, which the report shows.
CommandResult WithReason(CommandResult result, const std::string& more);
// Whether a name could not be looked at for a cause of the machine's rather than of the
// name: no file handle left, or a read-only file system.
bool MachineCause(int error);

}  // namespace host
