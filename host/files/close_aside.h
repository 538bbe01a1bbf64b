// Closing, off the copy's way, the files it dropped.
#pragma once

#include "host/unique_fd.h"

namespace host {

// Closes both files, which may be empty, on a thread of its own that takes no signal, or
// here when no thread can be started.
void CloseAside(UniqueFd& first, UniqueFd& second);

}  // namespace host
