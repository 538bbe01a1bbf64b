// The board's user file as every part of the project reads it: records back to back, each
// with its colour block at one place. Nothing but constants, so that the tools and the
// bench can take it without the program's libraries.
#pragma once

#include <cstdint>

namespace userfile {

// Records of 585 bytes back to back, numbered from 0; record 0 is the template.
inline constexpr int kRecordBytes = 585;
inline constexpr int kColorBlockBytes = 20;
// 1-based position of the colour block inside a record, as the file services take it.
inline constexpr int kColorBlockStart = 550;
// 0-based offset of the colour block inside a record, as a byte string indexes it.
inline constexpr int kColorBlockOffset = kColorBlockStart - 1;
// A record count is 16-bit.
inline constexpr std::int64_t kMaxRecords = 32767;

// 1-based file position of record `record`'s colour block: 585 * record + 550.
constexpr std::int64_t ColorBlockPosition(std::int64_t record) {
  return kRecordBytes * record + kColorBlockStart;
}
// Whole records in a file of `length_bytes`; a shorter tail is not a record.
constexpr std::int64_t WholeRecords(std::int64_t length_bytes) {
  return length_bytes / kRecordBytes;
}

}  // namespace userfile
