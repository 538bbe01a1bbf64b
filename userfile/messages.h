// The words the commands say, on the screen and in batch mode alike: the headlines of a
// failure, then the reasons that are the program's own rather than a file service's.
#pragma once

#include <string>
#include <string_view>

namespace userfile {

// Headlines.
inline constexpr std::string_view kInvalidFileName = "INVALID FILE NAME";
inline constexpr std::string_view kFileTooLarge = "FILE TOO LARGE";
inline constexpr std::string_view kBackupFailed = "BACKUP FAILED - FILE NOT LOADED";
// Followed by the record's number.
inline constexpr std::string_view kChangeFailedAt = "CHANGE FAILED AT RECORD #";
inline constexpr std::string_view kUndoFailed = "UNDO FAILED - USER FILE NOT RESTORED";

// Reasons.
inline constexpr std::string_view kReplacedSinceLoad =
    "USER FILE REPLACED SINCE LOAD - LOAD IT AGAIN";
inline constexpr std::string_view kBackupChanged = "KORV.BAK CHANGED SINCE LOAD";
inline constexpr std::string_view kBackupInUse = "KORV.BAK IN USE BY ANOTHER RUN";
inline constexpr std::string_view kUserFileInUse = "USER FILE IN USE BY ANOTHER RUN";
inline constexpr std::string_view kReplacedDuringChange = "USER FILE REPLACED DURING CHANGE";
inline constexpr std::string_view kCutShortDuringChange = "USER FILE CUT SHORT DURING CHANGE";
// The end of what a run stopped by an end signal says: which backup keeps the loaded file,
// and, once the user file was written, how it comes back.
inline std::string BackupHoldsTheLoad(std::string_view backup_name) {
  return std::string(backup_name) + " holds the file as it was loaded";
}
inline constexpr std::string_view kUndoPutsItBack = "zuncolor --undo puts it back";

// A backup, by its name, whose bytes are not those of the file it was to go back over.
inline std::string NotMadeFromThisFile(std::string_view backup_name) {
  return std::string(backup_name) + " WAS NOT MADE FROM THIS FILE";
}

}  // namespace userfile
