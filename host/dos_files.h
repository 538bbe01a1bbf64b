// DOS files and paths, and the command interpreter's COPY, on Linux: the part of the machine
// that every host holds. The directory given as drive C: is also the current directory.
#pragma once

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
  using DosServices::RunCommand;
  CommandResult RunCommand(const std::vector<std::string>& words,
                           const CopyChecks& checks) override;

 private:
  std::string drive_dir_;
  int fd_ = -1;
  // Why the open file could not be opened for writing; kOk when it was.
  FileStatus write_refusal_ = FileStatus::kOk;
};

}  // namespace host
