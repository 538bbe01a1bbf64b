// The report: every figure of the goals, its median over the runs with the spread, then
// CHANGE's cost per write on each board.
#pragma once

#include <vector>

#include "tools/bench/plan.h"

namespace bench {

// Prints the figures of `runs` on standard output.
void Report(const std::vector<Run>& runs);

}  // namespace bench
