#include "tools/userfile_gen.h"

#include <fstream>
#include <random>

#include "userfile/layout.h"

namespace tools {
namespace {

const char* const kFirst[] = {"ALICE", "BORIS", "CARLA", "DMITRI", "EDNA", "FRANK", "GRETA",
                              "HUGO",  "IRMA",  "JONAS", "KARIN",  "LEIF", "MONA",  "NILS"};
const char* const kLast[] = {"SMITH",  "NYSTROM", "KOWALSKI", "OKAFOR", "LINDQVIST",
                             "MARTIN", "TANAKA",  "BERG",     "HOLM",   "SILVA"};
const char* const kCity[] = {"STOCKHOLM", "TAMPERE", "OSLO", "AARHUS", "GDANSK", "RIGA"};

// Pads short text with blanks and cuts long text, so none of the noise beneath shows through the
// field. The caller keeps `at` + `width` within the record.
void Put(std::string& record, int at, const std::string& text, int width) {
  for (int i = 0; i < width; ++i) {
    record[static_cast<std::size_t>(at + i)] = i < static_cast<int>(text.size()) ? text[i] : ' ';
  }
}

}  // namespace

std::string MakeUserFile(int records, std::uint32_t seed, int tail_bytes) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::string file;
  file.reserve(static_cast<std::size_t>(records) * userfile::kRecordBytes + tail_bytes);
  for (int r = 0; r < records; ++r) {
    std::string record(userfile::kRecordBytes, '\0');
    for (char& byte : record) byte = static_cast<char>(random() & 0xFF);
    Put(record, 0, std::string(kFirst[pick(14)]) + " " + kLast[pick(10)], 31);
    Put(record, 31, kCity[pick(6)], 24);
    Put(record, 55, std::to_string(r), 6);
    for (int k = 0; k < userfile::kColorBlockBytes; ++k) {
      // Mostly plain attributes, now and then a blinking or bright one.
      int attr = pick(8) * 16 + pick(16);
      if (pick(10) == 0) attr |= 0x80;
      record[static_cast<std::size_t>(userfile::kColorBlockOffset + k)] = static_cast<char>(attr);
    }
    file += record;
  }
  for (int i = 0; i < tail_bytes; ++i) file += static_cast<char>(random() & 0xFF);
  return file;
}

bool WriteUserFile(const std::string& path, int records, std::uint32_t seed, int tail_bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string data = MakeUserFile(records, seed, tail_bytes);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

}  // namespace tools
