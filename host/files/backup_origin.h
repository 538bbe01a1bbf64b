// A backup knows where it came from: the record of its source (path, device, inode) kept
// with it, in a user attribute, or where the file system keeps none, in the directory's
// record file (kOriginFile). A backup written since it was recorded records nothing.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host {

// What a backup of `source`, at the host path `source_path` and named `dos_path` by the
// operator, records: its host path, device and inode, and the time now.
BackupOrigin OriginRecord(const std::string& source_path, std::string_view dos_path,
                          const struct stat& source);
// Records `origin` with the complete file `fd` in `dir_fd`: in a user attribute, or where
// the file system keeps none, in the directory's record file, beside the records of the
// files `names` hold.
void RecordOrigin(int dir_fd, int fd, BackupOrigin origin, const std::vector<std::string>& names);
// A kept backup records the file it now stands for, unless it already records that file.
void UpdateOrigin(int dir_fd, int fd, const BackupOrigin& origin,
                  const std::vector<std::string>& names);
// What the program's own file at the host path `path` records of the file it was made from:
// kNotFound when it records nothing, kAccessDenied for anything but a regular file, never
// followed through a link.
FileStatus ReadBackupOrigin(const std::string& path, BackupOrigin& origin);

}  // namespace host
