// DOS files and paths, and the command interpreter's COPY, on Linux: the part of the machine
// that every host holds. The directory given as drive C: is also the current directory.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace host {

// The host path for a DOS path typed in code page 437, or nothing when it names nothing.
// A leading "C:" (either case) or backslash is the drive directory; another drive letter
// names nothing. Backslashes separate directories. Host paths, absolute or relative, work
// as they are. A component that does not exist with its exact case is matched without
// regard to case, the first match in byte order winning.
std::optional<std::string> ResolveDosPath(std::string_view dos_path, const std::string& drive_dir);

// COPY source destination, done carefully: the new file is made unnamed beside the
// destination, written, flushed, named and renamed over it, so the destination is only ever
// replaced whole; a file is never copied onto itself; an existing destination is replaced
// only when it may be written (the program's own files whatever their mode); on any failure
// the destination stays exactly as it was. `checks` are made on the files as opened, before
// anything is written. The report is the one COPY prints.
CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyChecks& checks = {});

// A copy whose new file is complete but not yet in place (CopyChecks::stage).
struct StagedCopy;

// What the holder of the files adds to a copy.
struct CopyContext {
  // Where a staged copy is kept until FinishStagedCopy; without it a copy is never staged.
  std::unique_ptr<StagedCopy>* staged = nullptr;
  // Whether the caller holds the drive's lock, so that the new files named by runs that no
  // longer exist may be removed beside the source and the destination.
  bool remove_stale_copies = false;
};
CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir, const CopyChecks& checks,
                       const CopyContext& context);
// Puts a staged copy's new file in place (`keep`) or drops it; `staged` is empty afterwards.
CommandResult FinishStagedCopy(std::unique_ptr<StagedCopy>& staged, bool keep);

// Removes the temporary file that a copy has named and not yet renamed, if there is one.
// Async-signal-safe: for the handlers of signals that end the program.
void RemoveNamedTemporary();

class DosFiles : public DosServices {
 public:
  explicit DosFiles(std::string drive_dir);
  ~DosFiles() override;
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  FileStatus OpenTest(std::string_view dos_path, std::int64_t& length_bytes) override;
  FileStatus OpenByteMode(std::string_view dos_path) override;
  FileStatus OpenWriteTest(std::string_view dos_path) override;
  FileStatus ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) override;
  FileStatus WriteAt(std::int64_t offset, std::string_view bytes) override;
  FileStatus Length(std::int64_t& length_bytes) override;
  FileStatus Identify(FileIdentity& identity) override;
  void Close() override;
  FileStatus LockOpenFile() override;
  FileStatus Stat(std::string_view dos_path, bool follow_links, FileIdentity& identity) override;
  FileStatus LockDrive() override;
  FileStatus DiffFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                       std::vector<ByteSpan>& spans, FileIdentity& a_identity,
                       FileIdentity& b_identity, std::string& failed_name) override;
  using DosServices::RunCommand;
  CommandResult RunCommand(const std::vector<std::string>& words,
                           const CopyChecks& checks) override;
  CommandResult FinishCopy(bool keep) override;

 private:
  std::string drive_dir_;
  int fd_ = -1;
  int lock_fd_ = -1;  // the drive directory, locked
  std::unique_ptr<StagedCopy> staged_;
  // Why the open file could not be opened for writing; kOk when it was.
  FileStatus write_refusal_ = FileStatus::kOk;
};

}  // namespace host
