// The number reader and ParseRange on arbitrary entries and record counts.
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "userfile/range.h"
#include "userfile/userfile.h"

namespace {

bool Same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  zunfuzz::FreshHost();
  const int count = (data[0] | (data[1] << 8)) & 0x7FFF;
  const std::int16_t from = static_cast<std::int16_t>(data[2] % 50);
  const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);

  // Blanks, tabs and line ends count for nothing wherever they stand.
  const double value = userfile::ReadNumber(text);
  ZUN_FUZZ_CHECK(Same(userfile::ReadNumber(" " + text), value));
  ZUN_FUZZ_CHECK(Same(userfile::ReadNumber("\t" + text + " "), value));

  userfile::RecordCount = static_cast<std::int16_t>(count);
  userfile::RangeFrom = from;
  userfile::RangeTo = static_cast<std::int16_t>(from + 3);
  userfile::RangeText = text;
  const userfile::RangeOutcome outcome = userfile::ParseRange();
  const bool unchanged = userfile::RangeFrom == from && userfile::RangeTo == from + 3;
  const bool inside = userfile::RangeFrom >= 0 && userfile::RangeFrom <= count + 1 &&
                      userfile::RangeTo >= 0 && userfile::RangeTo <= count + 1;
  // The outcome tells what happened: a range taken lies inside the file, one kept is as it was.
  ZUN_FUZZ_CHECK(outcome == userfile::RangeOutcome::kTaken ? inside : unchanged);
  return 0;
}
