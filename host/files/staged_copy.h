// A copy whose new file is complete and flushed but not yet in place, and how it takes its
// place: renamed over the destination, or rotated in with the old backup kept.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "host/files/copy_ends.h"
#include "host/files/temporary_name.h"
#include "host/host.h"
#include "host/unique_fd.h"

namespace host {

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

// Dropping a staged copy drops its new file.
using StagedCopyPtr = std::unique_ptr<StagedCopy>;

// Puts the new file of `s` in place: with one of the two names holding the old file at every
// moment, and with no name of its own on the way where the destination's name is free.
CommandResult CommitCopy(StagedCopy& s);
// Puts a staged copy's new file in place (`keep`) or drops it; `staged` is empty afterwards.
CommandResult FinishStagedCopy(StagedCopyPtr& staged, bool keep);

}  // namespace host
