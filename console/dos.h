// The DOS services: byte-mode files, the command interpreter, the BIOS and the display
// mode. Like the console, they reach the machine only through its Host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace console {

// File services of the one open file; positions are 1-based as on DOS.
host::FileStatus OpenForTest(std::string_view dos_path, std::int64_t& length_bytes);
host::FileStatus OpenByteMode(std::string_view dos_path);
// For reading only: a write through it fails.
host::FileStatus OpenForReading(std::string_view dos_path);
// Whether the file could be opened for writing; writes nothing and leaves the open file open.
host::FileStatus OpenForWriteTest(std::string_view dos_path);
host::FileStatus ReadBytes(std::int64_t position, std::size_t count, std::string& bytes);
host::FileStatus WriteBytes(std::int64_t position, std::string_view bytes);
host::FileStatus FileLength(std::int64_t& length_bytes);
// Which file is open, with its length and modification time now.
host::FileStatus IdentifyFile(host::FileIdentity& identity);
void CloseFile();
// The open file's data flushed to the disk.
host::FileStatus SyncFile();
// An exclusive lock on the open file, without waiting, until it is closed.
host::FileStatus LockFile();
// What a path names now, through links or the name itself.
host::FileStatus StatPath(std::string_view dos_path, bool follow_links,
                          host::FileIdentity& identity);
// The drive's lock, held until the program ends; kInUse while another run holds it.
host::FileStatus LockDrive();
// Two files read side by side, the pairs of chunks that differ handed to `visit`; `a_own`
// refuses a link in place of `a`.
host::FileStatus CompareFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                              std::size_t chunk_bytes, const host::DosServices::ChunkVisitor& visit,
                              host::FileIdentity& a_identity, host::FileIdentity& b_identity,
                              std::string& failed_name);

// What the program's own file records of the file it was made from; kNotFound for nothing.
host::FileStatus ReadOrigin(std::string_view dos_name, host::BackupOrigin& origin);

// Runs a command line (at most 124 characters) given as words. Its report is written from
// the cursor with the cursor shown; afterwards a line end follows if the cursor is on row 25.
// Returns the outcome; a longer line is a Failure.
host::CommandResult RunCommand(const std::vector<std::string>& words);
// The backup and the restore run as the command line COPY source destination does, with its
// limit and its report, through the host's operation of the same name.
host::CommandResult StageBackup(std::string_view source, std::string_view backup,
                                std::string_view previous);
host::CommandResult RestoreInPlace(std::string_view backup, std::string_view destination,
                                   const host::RestoreChecks& checks);
// Puts the new file of the staged backup in place, or drops it; nothing is shown.
host::CommandResult FinishBackup(bool keep);

// Display mode switch; the return to text mode clears the screen.
bool SetDisplayMode(host::DisplayMode mode);
// BIOS software interrupt `number` with the registers `in`.
host::Registers Interrupt(int number, const host::Registers& in);

}  // namespace console
