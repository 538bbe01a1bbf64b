// The words that say why a file service failed, in the form of COPY's report
// ("Access denied - KORV.BAK"): the one place where a failure's cause becomes text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace host {

// Why `status` came of a service on `name` (the path as the operator gave it):
// "File not found - NAME", "Is a directory - NAME", "Not a regular file - NAME",
// "Access denied - NAME", "Read-only file system - NAME", "Disk full - NAME",
// "Link not owned by the file's owner - NAME",
// "Too many open files" (the name is no part of that cause), "I/O error - NAME". Empty
// for kOk.
std::string FileReason(FileStatus status, std::string_view name);

// COPY's report keeps the command interpreter's own words where they differ from
// FileReason's: a write that fails for want of room says no name, one that fails on the
// device says "Write failure", a read "Read failure".
inline constexpr std::string_view kCopyNoSpace = "Insufficient disk space";
inline constexpr std::string_view kCopyWriteFailure = "Write failure";
inline constexpr std::string_view kCopyReadFailure = "Read failure";

// What COPY says when making or writing its new file fails with `error` (an errno value):
// "Insufficient disk space" for a full disk, quota or file size limit; "Write failure - NAME"
// for a device error; FileReason's words for a read-only file system or no file handle left;
// "Access denied - NAME" for any other cause.
std::string CopyWriteReason(int error, std::string_view name);

// Why a file of `records` whole records is refused where at most `limit` are taken:
// "40000 records, at most 32767".
std::string TooManyRecordsReason(std::int64_t records, std::int64_t limit);

}  // namespace host
