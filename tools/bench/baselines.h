// What the program is measured against, each in a process beside it: the floor, CHANGE's
// writes and nothing else, and cp with an fsync, a copy without the program.
#pragma once

#include <functional>
#include <string>

#include "tools/bench/watcher.h"

namespace bench {

// The floor: CHANGE's writes and nothing else (an open, the same positioned 20-byte writes
// of records `first` to `last`, a close), in a process of its own on the writers' CPU; its
// open to close as `watcher` saw it. Dies when it fails.
Span RunFloor(Watcher& watcher, const std::string& path, const std::string& block, int first,
              int last);

// A floor of any kind: `path` opened with `flags`, `work` on it (false: it failed), a close,
// in a process of its own on the writers' CPU; its open to close as `watcher` saw it.
Span RunFloorWith(Watcher& watcher, const std::string& path, int flags,
                  const std::function<bool(int fd)>& work);

// `cp FROM TO` (exec'd, no shell), then an fsync of the copy, as COPY flushes its own; ms.
// Dies when either fails.
double CpAndFsync(const std::string& from, const std::string& to);

}  // namespace bench
