#include "console/dos.h"

#include "console/console.h"
#include "console/console_internal.h"

namespace console {
namespace {

// A command line is "/C " and the line, in the 127 bytes DOS gives it.
constexpr std::size_t kMaxCommandLine = 124;

host::DosServices& Dos() { return BoundHost().Dos(); }

// Runs `run` as the command line `words`: the line's limit, then its report at the cursor.
template <typename Run>
host::CommandResult AsCommandLine(const std::vector<std::string>& words, const Run& run) {
  std::size_t length = 0;
  for (const std::string& word : words) length += word.size() + 1;
  if (length > kMaxCommandLine + 1) throw Failure("command line too long");
  ShowHardwareCursor(true);
  PresentScreen(true);
  host::CommandResult result = run();
  ShowCommandReport(result.output);
  ShowHardwareCursor(false);
  PresentScreen(true);
  return result;
}

}  // namespace

host::FileStatus OpenForTest(std::string_view dos_path, std::int64_t& length_bytes) {
  return Dos().OpenTest(dos_path, length_bytes);
}

host::FileStatus OpenByteMode(std::string_view dos_path) { return Dos().OpenByteMode(dos_path); }

host::FileStatus OpenForReading(std::string_view dos_path) {
  return Dos().OpenForReading(dos_path);
}

host::FileStatus OpenForWriteTest(std::string_view dos_path) {
  return Dos().OpenWriteTest(dos_path);
}

host::FileStatus ReadBytes(std::int64_t position, std::size_t count, std::string& bytes) {
  // Positions start at 1 here, so position 1 goes to the host as 0; WriteBytes shifts the same
  // way.
  return Dos().ReadAt(position - 1, count, bytes);
}

host::FileStatus WriteBytes(std::int64_t position, std::string_view bytes) {
  return Dos().WriteAt(position - 1, bytes);
}

host::FileStatus FileLength(std::int64_t& length_bytes) { return Dos().Length(length_bytes); }

host::FileStatus IdentifyFile(host::FileIdentity& identity) { return Dos().Identify(identity); }

void CloseFile() { Dos().Close(); }

host::FileStatus SyncFile() { return Dos().SyncData(); }

host::FileStatus LockFile() { return Dos().LockOpenFile(); }

host::FileStatus StatPath(std::string_view dos_path, bool follow_links,
                          host::FileIdentity& identity) {
  return Dos().Stat(dos_path, follow_links, identity);
}

host::FileStatus LockDrive() { return Dos().LockDrive(); }

host::FileStatus ReadOrigin(std::string_view dos_name, host::BackupOrigin& origin) {
  return Dos().ReadOrigin(dos_name, origin);
}

host::FileStatus CompareFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                              std::size_t chunk_bytes, const host::DosServices::ChunkVisitor& visit,
                              host::FileIdentity& a_identity, host::FileIdentity& b_identity,
                              std::string& failed_name) {
  return Dos().CompareFiles(dos_a, a_own, dos_b, chunk_bytes, visit, a_identity, b_identity,
                            failed_name);
}

host::CommandResult RunCommand(const std::vector<std::string>& words) {
  return AsCommandLine(words, [&] { return Dos().RunCommand(words); });
}

host::CommandResult StageBackup(std::string_view source, std::string_view backup,
                                std::string_view previous) {
  return AsCommandLine({"COPY", std::string(source), std::string(backup)},
                       [&] { return Dos().StageBackup(source, backup, previous); });
}

host::CommandResult RestoreInPlace(std::string_view backup, std::string_view destination,
                                   const host::RestoreChecks& checks) {
  return AsCommandLine({"COPY", std::string(backup), std::string(destination)},
                       [&] { return Dos().RestoreInPlace(backup, destination, checks); });
}

host::CommandResult FinishBackup(bool keep) { return Dos().FinishBackup(keep); }

bool SetDisplayMode(host::DisplayMode mode) {
  // A refused switch leaves the grid and cursor as they were.
  if (!BoundHost().SetDisplayMode(mode)) return false;
  if (mode == host::DisplayMode::kText80x25) ClearScreen();
  return true;
}

host::Registers Interrupt(int number, const host::Registers& in) {
  return BoundHost().Interrupt(number, in);
}

}  // namespace console
