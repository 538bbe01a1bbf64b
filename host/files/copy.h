// The command interpreter's COPY on Linux, done carefully: the destination is replaced only
// whole, or, where asked, written in place only where it differs; a backup can wait unnamed
// until the work that needs it has succeeded.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/files/temporary_name.h"
#include "host/host.h"

namespace host {

// COPY source destination: the new file is made unnamed beside the destination, written,
// flushed, named and renamed over it, so the destination is only ever replaced whole; a file is
// never copied onto itself; an existing destination is replaced only when it may be written (the
// program's own files whatever their mode); on any failure the destination stays exactly as it was.
// `checks` are made on the files as opened, before anything is written. The report is the one COPY
// prints.
CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyChecks& checks = {});

// A copy whose new file is complete but not yet in place (CopyChecks::stage); dropping it
// drops the new file.
struct StagedCopy;
struct StagedCopyDeleter {
  void operator()(StagedCopy* copy) const;
};
using StagedCopyPtr = std::unique_ptr<StagedCopy, StagedCopyDeleter>;

// What the holder of the files adds to a copy.
struct CopyContext {
  // Where a staged copy is kept until FinishStagedCopy; without it a copy is never staged.
  StagedCopyPtr* staged = nullptr;
  // Whether the caller holds the drive's lock, so that the new files named by runs that no
  // longer exist may be removed beside the source and the destination.
  bool remove_stale_copies = false;
};
CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyChecks& checks,
                       const CopyContext& context);
// Puts a staged copy's new file in place (`keep`) or drops it; `staged` is empty afterwards.
CommandResult FinishStagedCopy(StagedCopyPtr& staged, bool keep);

// What the program's own file at the host path `path` records of the file it was made from
// (CopyChecks::origin): kNotFound when it records nothing, kAccessDenied for anything but a
// regular file, never followed through a link.
FileStatus ReadBackupOrigin(const std::string& path, BackupOrigin& origin);

}  // namespace host
