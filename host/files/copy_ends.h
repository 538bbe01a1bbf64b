// The two ends of a copy as it finds them, before it writes anything: the source opened and
// checked, the destination looked at (the program's own file, or one the operator named),
// and what the caller's plan asks of both.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/unique_fd.h"

namespace host {

// How one copy goes, filled by each named copy for its own act.
struct CopyPlan {
  // The source must be this file, of this length and modification and change time.
  std::optional<FileIdentity> source;
  // A destination that exists must be this file (device and inode); one that is missing is
  // made anew with this file's owner, group and mode, and the copy is refused before writing
  // when it cannot be.
  std::optional<FileIdentity> destination;
  // The source is the program's own file: never read through a symbolic link.
  bool own_source = false;
  // The destination is the program's own file: it is replaced whatever its mode, but a
  // symbolic link or anything but a regular file in its place is refused. The new file is
  // the running user's, never more open than the source.
  bool own_destination = false;
  // With own_destination: an existing destination whose content differs from the source is
  // first kept under this name in its directory, replacing what had the name.
  std::string keep_replaced_as;
  // With own_destination: the new file records that it was made from the source (BackupOrigin).
  bool record_origin = false;
  // A destination of the source's length is made equal to it in place: only the bytes that
  // differ are written, and the file keeps its inode, links, owner, mode and attributes.
  // Otherwise the new file that replaces it takes the old one's owner, group, mode, ACL and
  // extended attributes, and the copy is refused before writing when it cannot.
  bool in_place = false;
};

// The destination as it stands, before anything is written.
struct Destination {
  std::string path;  // the name to rename over
  bool exists = false;
  bool readable = false;
  struct stat st {};
  // The old file, open where it may be: read to compare it, and held so that its release
  // waits until after the copy.
  UniqueFd old;
};

// Both ends of a copy, opened and checked.
struct CopyEnds {
  std::string_view source;  // the DOS names, for the report
  std::string_view destination;
  std::string source_path;  // the host path
  UniqueFd in;
  struct stat source_stat {};
  FileIdentity source_identity;
  Destination target;
  UniqueFd dir_fd;   // the destination's directory
  std::string base;  // the destination's name in it
};

// Opens the source and looks at the destination, each named in DOS form on the drive
// `drive_dir`, and makes the checks of `plan`: nothing when the copy may go on, otherwise
// the refusal. A file is never copied onto itself, and a destination the operator named is
// locked against another run.
std::optional<CommandResult> OpenCopyEnds(std::string_view source, std::string_view destination,
                                          const std::string& drive_dir, const CopyPlan& plan,
                                          CopyEnds& ends);

}  // namespace host
