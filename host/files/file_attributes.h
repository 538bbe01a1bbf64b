// What a new file keeps of the file it stands for: owner, group, mode, ACL and extended
// attributes, or, for the program's own copies, a mode never more open than the source's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace host {

// The mode a new file made from a file of `source_mode` gets: its read and write bits
// under the umask.
mode_t NewFileMode(mode_t source_mode);
// Gives the new file `out` the owner, group and mode (07777) of the file it stands for,
// named `name`. The reason when it cannot, empty when done.
std::string KeepOwnerAndMode(int out, uid_t owner, gid_t group, mode_t mode,
                             const std::string& name);
// The mode for the program's own copy `out` of `source`, after giving it the source's group
// where the run may: never more open to anyone than the source.
mode_t NoMoreOpenThanTheSource(int out, const struct stat& source, mode_t mode);
// Gives the new file `out` what the old file `old`, which `old_st` describes, had: owner,
// group, mode, ACL and extended attributes. The reason when it cannot, empty when done.
std::string KeepAttributes(int out, int old, const struct stat& old_st, std::string_view dos_name);

}  // namespace host
