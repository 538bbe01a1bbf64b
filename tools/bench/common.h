// What every part of the benchmark speaks of: its clock, the user file's layout, how it stops.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr int kRecordBytes = 585;
constexpr long kColorBlock0 = 549;  // 0-based offset of a record's colour block
constexpr int kMaxRecords = 32767;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What Die runs before the bench exits: it removes the bench's files and mount.
void SetCleanup(std::function<void()> cleanup);

// Says why on standard error, cleans up and exits with status 1.
[[noreturn]] void Die(const std::string& why);

}  // namespace bench
