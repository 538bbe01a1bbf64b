// The rotation of the program's own backups: the new file takes the destination's name while
// the old one takes the second name, so that at every moment one of the two names holds each
// old file, and a step that fails is taken back or named in the reason.
#pragma once

#include <string>

#include "host/files/staged_copy.h"
#include "host/host.h"
#include "host/unique_fd.h"

namespace host {

// The new file of `s` takes the destination's name while the old destination takes the name
// `kept`, dropping what that name held, which `earlier_kept` then holds so that its release
// may go aside. An empty reason when done.
CommandResult RotateIntoPlace(StagedCopy& s, const std::string& kept, UniqueFd& earlier_kept);

}  // namespace host
