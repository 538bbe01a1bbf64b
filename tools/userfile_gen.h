// Synthetic user files of our own making, for the demo board, the tests and the benchmarks.
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// `records` records of 585 bytes of pseudo-random board data (names, a city, flags,
// counters) with varied colour blocks at bytes 550 to 569 of each, then `tail_bytes`
// bytes of a partial record. The same seed gives the same file.
std::string MakeUserFile(int records, std::uint32_t seed = 1, int tail_bytes = 0);

// Writes MakeUserFile(...) to `path`; false on failure.
bool WriteUserFile(const std::string& path, int records, std::uint32_t seed = 1,
                   int tail_bytes = 0);

}  // namespace tools
