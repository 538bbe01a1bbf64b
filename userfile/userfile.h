// The board's user file and the commands that read and write it: LOAD FILE, WHO TO CHANGE,
// CHANGE and UNDO. The state lives in process-wide variables that the shell owns.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace userfile {

// Layout: records of 585 bytes back to back, numbered from 0; record 0 is the template.
inline constexpr int kRecordBytes = 585;
inline constexpr int kColorBlockBytes = 20;
// 1-based position of the colour block inside a record.
inline constexpr int kColorBlockStart = 550;
inline constexpr std::int64_t kMaxRecords = 32767;

// 1-based file position of record `record`'s colour block: 585 * record + 550.
std::int64_t ColorBlockPosition(std::int64_t record);
// Whole records in a file of `length_bytes`; a shorter tail is not a record.
std::int64_t WholeRecords(std::int64_t length_bytes);

struct ColorPair {
  int fg;
  int bg;
  bool operator==(const ColorPair&) const = default;
};
// The console pair that shows attribute byte `attr`: foreground the low four bits, plus 16
// when bit 7 (blink) is set; background bits 4 to 6.
ColorPair DecodeAttribute(std::uint8_t attr);

// The shell's state that the commands read and write.
inline std::string UserPath;
inline std::string ColorBlock;
inline std::int16_t FileLoaded = 0;
inline std::int16_t RecordCount = 0;
inline std::string RangeText;
inline std::int16_t RangeFrom = 1;
inline std::int16_t RangeTo = 1;
inline std::int16_t OpenFailed = 0;
// The path of the last successful load; CHANGE and UNDO act on it, not on a refused entry.
inline std::string LoadedPath;

inline constexpr std::string_view kDefaultUserPath = "C:\\ZUN\\GFILES\\USER.LST";
inline constexpr std::string_view kBackupName = "KORV.BAK";

// Puts every variable above back to its value at start-up.
void ResetState();

// The range status line: at (15, 14), `word`, RangeFrom, "TO", RangeTo, blanks to the end
// of row 15, then 80 blanks that blank row 16; all in the current pair. The cursor ends in
// column 1 of row 17.
void ShowRangeStatus(std::string_view word);

// LOAD FILE: asks for the path, tests it, backs it up, loads it and shows its colours.
void LoadFileCommand();
// Row 1 tells what it does; COPY path KORV.BAK. Returns whether the copy succeeded.
bool BackupUserFile(const std::string& path);
// Reads the template's colour block and counts the records. False when the file cannot
// be opened any more.
bool LoadUserFile(const std::string& path);
// The 20 attributes as digits 0 to 9 in their own colours on rows 1 and 2 from column 40.
void ShowColors(const std::string& block);

// WHO TO CHANGE: asks for the range and parses it.
void WhoToChangeCommand();
// An empty field; what the operator types replaces `text` unless it is empty.
void RangeInput(std::string& text, const std::int16_t& max_length);
// Turns RangeText into RangeFrom and RangeTo, or leaves them with or without cue 0.
void ParseRange();
// BASIC's reading of a number from text; too large to represent gives infinity.
double ReadNumber(std::string_view text);

// CHANGE: writes ColorBlock into every existing record of the range.
void ApplyColors();
// UNDO: copies KORV.BAK back over the loaded file.
void UndoCommand();

}  // namespace userfile
