// The program's own work per record without the file: CHANGE's loop in this process on a
// machine whose writes do nothing and whose present reads the clock once, as the terminal
// host's frame limiter does. Beside the kernel's own cost of a write this is what the
// program can change.
#pragma once

namespace bench {

// Nanoseconds per record, the median of 31 CHANGEs of the largest file, on the writers' CPU
// in a process of its own; kNone when that process gave no answer.
double OwnWorkPerRecordNs();

}  // namespace bench
