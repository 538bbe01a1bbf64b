// DOS files and paths, and the command interpreter's COPY, on Linux. Both hosts inherit
// these services; the directory given as drive C: is also the current directory.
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
std::optional<std::string> ResolveDosPath(std::string_view dos_path,
                                          const std::string& drive_dir);

// COPY source destination, done carefully: the destination is replaced only by a complete
// copy flushed to disk, a file is never copied onto itself, and on any failure the
// destination stays exactly as it was. The report is the one COPY prints.
CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir);

class DosMachine : public Host {
 public:
  explicit DosMachine(std::string drive_dir);
  ~DosMachine() override;

  FileStatus OpenTest(std::string_view dos_path, std::int64_t& length_bytes) override;
  FileStatus OpenByteMode(std::string_view dos_path) override;
  FileStatus ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) override;
  FileStatus WriteAt(std::int64_t offset, std::string_view bytes) override;
  FileStatus Length(std::int64_t& length_bytes) override;
  void Close() override;
  CommandResult RunCommand(const std::vector<std::string>& words) override;


 private:
  std::string drive_dir_;
  int fd_ = -1;
};

}  // namespace host
