// genuserlst PATH RECORDS [SEED [TAIL_BYTES]]: writes a synthetic USER.LST.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/userfile_gen.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: genuserlst PATH RECORDS [SEED [TAIL_BYTES]]\n");
    return 2;
  }
  const int records = std::atoi(argv[2]);
  const auto seed = static_cast<std::uint32_t>(argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);
  const int tail = argc > 4 ? std::atoi(argv[4]) : 0;
  if (records < 0 || tail < 0 || tail >= 585) {
    std::fprintf(stderr, "genuserlst: RECORDS must be 0 or more and TAIL_BYTES below 585\n");
    return 2;
  }
  if (!tools::WriteUserFile(argv[1], records, seed, tail)) {
    std::fprintf(stderr, "genuserlst: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
