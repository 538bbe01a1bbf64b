// The DOS side of the machine on Linux, which every host holds: the one byte-mode file, the
// drive's lock, and the command interpreter. The directory given as drive C: is also the
// current directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/files/copy.h"
#include "host/files/dos_path.h"
#include "host/host.h"
#include "host/unique_fd.h"

namespace host {

class DosFiles : public DosServices {
 public:
  explicit DosFiles(std::string drive_dir);
  ~DosFiles() override;
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  FileStatus OpenTest(std::string_view dos_path, std::int64_t& length_bytes) override;
  FileStatus OpenByteMode(std::string_view dos_path) override;
  FileStatus OpenForReading(std::string_view dos_path) override;
  FileStatus OpenWriteTest(std::string_view dos_path) override;
  FileStatus ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) override;
  FileStatus WriteAt(std::int64_t offset, std::string_view bytes) override;
  FileStatus Length(std::int64_t& length_bytes) override;
  FileStatus Identify(FileIdentity& identity) override;
  void Close() override;
  FileStatus SyncData() override;
  FileStatus LockOpenFile() override;
  FileStatus Stat(std::string_view dos_path, bool follow_links, FileIdentity& identity) override;
  FileStatus LockDrive() override;
  FileStatus CompareFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                          std::size_t chunk_bytes, const ChunkVisitor& visit,
                          FileIdentity& a_identity, FileIdentity& b_identity,
                          std::string& failed_name) override;
  FileStatus ReadOrigin(std::string_view dos_name, BackupOrigin& origin) override;
  CommandResult StageBackup(std::string_view source, std::string_view backup,
                            std::string_view previous) override;
  CommandResult FinishBackup(bool keep) override;
  CommandResult RestoreInPlace(std::string_view backup, std::string_view destination,
                               const RestoreChecks& checks) override;
  CommandResult RunCommand(const std::vector<std::string>& words) override;

 private:
  // The byte-mode open: for reading and writing (for reading only when writing is refused),
  // or for reading only.
  FileStatus OpenFile(std::string_view dos_path, bool for_writing);
  // What the services add to each copy, which ends a backup still staged. With `stage`, the
  // copy's new file waits in staged_.
  CopyContext NewCopy(bool stage);

  std::string drive_dir_;
  UniqueFd fd_;       // the byte-mode file
  UniqueFd lock_fd_;  // the drive directory, locked
  StagedCopyPtr staged_;
  // Why the open file could not be opened for writing; kOk when it was.
  FileStatus write_refusal_ = FileStatus::kOk;
};

}  // namespace host
