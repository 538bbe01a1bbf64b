// genuserlst PATH RECORDS [SEED [TAIL_BYTES]]: writes a synthetic USER.LST.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "tools/userfile_gen.h"

namespace {

constexpr char kUsage[] =
    "usage: genuserlst PATH RECORDS [SEED [TAIL_BYTES]]\n"
    "Writes a made-up USER.LST of RECORDS 585-byte records (0 to 100000; a board holds\n"
    "at most 32767) to PATH. SEED (default 1) picks the names and colours; TAIL_BYTES\n"
    "(0 to 584) adds a part record at the end.\n";

// A whole decimal number from `low` to `high`, nothing else.
template <typename Number>
bool ReadNumber(std::string_view text, Number low, Number high, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must reach the end of the text: "12x" stops at the x and is refused. `value` may
  // already hold a number that is out of range, so it counts only when the result is true.
  return error == std::errc() && end == text.data() + text.size() && !text.empty() &&
         value >= low && value <= high;
}

int Refuse(const char* what) {
  // Exit status 2 marks a wrong command line, while main returns 1 when the file cannot be
  // written.
  std::fprintf(stderr, "genuserlst: %s\n%s", what, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3 || argc > 5) return Refuse("a path and a number of records are needed");
  int records = 0;
  // These defaults stand when the optional arguments are left out.
  std::uint32_t seed = 1;
  int tail = 0;
  if (!ReadNumber<int>(argv[2], 0, 100000, records)) {
    return Refuse("RECORDS must be a number from 0 to 100000");
  }
  // The type is spelled out because the literal 0 is an int and `seed` is not, so deduction would
  // fail. The test of argc comes first, so that argv[3] is read only when given.
  if (argc > 3 && !ReadNumber<std::uint32_t>(argv[3], 0, UINT32_MAX, seed)) {
    return Refuse("SEED must be a number from 0 to 4294967295");
  }
  // 584 is one byte short of a 585-byte record, so the tail is never a whole one.
  if (argc > 4 && !ReadNumber<int>(argv[4], 0, 584, tail)) {
    return Refuse("TAIL_BYTES must be a number from 0 to 584");
  }
  if (!tools::WriteUserFile(argv[1], records, seed, tail)) {
    std::fprintf(stderr, "genuserlst: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
