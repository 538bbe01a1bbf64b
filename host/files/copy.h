// The copies the host makes, one operation per use: the command interpreter's COPY, which
// replaces the destination keeping its metadata; LOAD's backup, staged until the load has
// succeeded; and UNDO's restore in place. Each fills the plan of one copy for its own act and
// gives COPY's report.
#pragma once

#include <string>
#include <string_view>

#include "host/files/copy_ends.h"
#include "host/files/staged_copy.h"
#include "host/host.h"

namespace host {

// What the holder of the files adds to a copy.
struct CopyContext {
  // Where the copy's complete new file waits for FinishStagedCopy; without it the new file is
  // put in place at once.
  StagedCopyPtr* staged = nullptr;
  // Whether the caller holds the drive's lock, so that the new files named by runs that no
  // longer exist may be removed beside the source and the destination.
  bool remove_stale_copies = false;
};

// Copies `source` to `destination`, DOS paths on the drive `drive_dir`, as `plan` asks: the
// new file is made unnamed beside the destination, written, flushed, named and renamed over
// it, so the destination is only ever replaced whole, or, with CopyPlan::in_place, written in
// place only where it differs; a file is never copied onto itself; an existing destination is
// replaced only when it may be written (the program's own files whatever their mode); on any
// failure the destination stays exactly as it was. The plan's checks are made on the files as
// opened, before anything is written. The report is the one COPY prints.
CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyPlan& plan = {},
                       const CopyContext& context = {});

// COPY source destination, as the command interpreter runs it: the new file takes the old
// one's owner, group, mode, ACL and extended attributes, and the copy is refused before
// writing when it cannot.
CommandResult ReplaceKeepingMetadata(std::string_view source, std::string_view destination,
                                     const std::string& drive_dir, const CopyContext& context);

// DosServices::StageBackup: `source` to the program's own `backup`, which records its
// source; a differing old backup goes to `previous` when the new one is put in place.
CommandResult StageBackup(std::string_view source, std::string_view backup,
                          std::string_view previous, const std::string& drive_dir,
                          const CopyContext& context);

// DosServices::RestoreInPlace: the program's own `backup` over `destination`, both checked.
CommandResult RestoreInPlace(std::string_view backup, std::string_view destination,
                             const RestoreChecks& checks, const std::string& drive_dir,
                             const CopyContext& context);

}  // namespace host
