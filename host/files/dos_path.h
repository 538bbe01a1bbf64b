// DOS paths on Linux: the directory given as drive C:, backslashes, and names matched without
// regard to case as DOS emulators match them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// The host path for a DOS path typed in code page 437, or nothing when it names nothing.
// A leading "C:" (either case) or backslash is the drive directory; another drive letter
// names nothing. Backslashes separate directories. Host paths, absolute or relative, work
// as they are. A component that does not exist with its exact case is matched without
// regard to case, the first match in byte order winning.
std::optional<std::string> ResolveDosPath(std::string_view dos_path, const std::string& drive_dir);

// The name in `dir` that matches `name` without regard to case, the first in byte order.
std::optional<std::string> CaseMatch(const std::string& dir, const std::string& name);
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The last component of a DOS path as typed ("USER.LST"), and the directory before it
// ("C:\ZUN\GFILES").
std::string_view DosBaseName(std::string_view dos_path);
std::string DosDirectoryName(std::string_view dos_path);

}  // namespace host
