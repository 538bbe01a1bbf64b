// What every part of the benchmark speaks of: its clock, the user file's layout, how it stops.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "userfile/layout.h"

namespace bench {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// The user file's layout, as the program reads it.
constexpr int kRecordBytes = userfile::kRecordBytes;
constexpr long kColorBlock0 =
    userfile::kColorBlockOffset;  // 0-based offset of a record's colour block
constexpr int kBlockBytes = userfile::kColorBlockBytes;
constexpr int kMaxRecords = static_cast<int>(userfile::kMaxRecords);

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What Die runs before the bench exits: it removes the bench's files and mount.
void SetCleanup(std::function<void()> cleanup);

// Says why on standard error, cleans up and exits with status 1.
[[noreturn]] void Die(const std::string& why);

}  // namespace bench
