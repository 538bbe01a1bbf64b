#include "host/files/file_attributes.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/files/dos_path.h"

namespace host {

mode_t NewFileMode(mode_t source_mode) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return (source_mode & 0666) & ~mask;
}

std::string KeepOwnerAndMode(int out, uid_t owner, gid_t group, mode_t mode,
                             const std::string& name) {
  struct stat now;
  if (::fstat(out, &now) != 0) return "Access denied - " + name;
  if ((now.st_uid != owner || now.st_gid != group) && ::fchown(out, owner, group) != 0) {
    return "Access denied - cannot keep the owner of " + name;
  }
  if (::fchmod(out, mode & 07777) != 0) return "Access denied - cannot keep the mode of " + name;
  return {};
}

// Where the copy keeps another group (a set-group-ID directory's, which the run may not
// change), a member of either group may be in another class on the other file, so the copy's
// group and others keep only what both the source's group and its others may.
mode_t NoMoreOpenThanTheSource(int out, const struct stat& source, mode_t mode) {
  struct stat now;
  if (::fstat(out, &now) == 0 && now.st_gid == source.st_gid) return mode;
  if (::fchown(out, static_cast<uid_t>(-1), source.st_gid) == 0) return mode;
  const mode_t both = (source.st_mode >> 3) & source.st_mode & 0007;
  return (mode & 0700) | (mode & (both << 3)) | (mode & both);
}

std::string KeepAttributes(int out, int old, const struct stat& old_st, std::string_view dos_name) {
  const std::string name(DosBaseName(dos_name));
  if (std::string why = KeepOwnerAndMode(out, old_st.st_uid, old_st.st_gid, old_st.st_mode, name);
      !why.empty()) {
    return why;
  }
  ssize_t list_bytes = ::flistxattr(old, nullptr, 0);
  if (list_bytes < 0) {
    if (errno == ENOTSUP) return {};
    return "Access denied - cannot keep the attributes of " + name;
  }
  std::vector<char> names(static_cast<std::size_t>(list_bytes) + 1);
  list_bytes = ::flistxattr(old, names.data(), names.size());
  if (list_bytes < 0) return "Access denied - cannot keep the attributes of " + name;
  std::vector<char> value;
  for (ssize_t at = 0; at < list_bytes;) {
    const char* attribute = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(attribute)) + 1;
    ssize_t size = ::fgetxattr(old, attribute, nullptr, 0);
    if (size >= 0) {
      value.resize(static_cast<std::size_t>(size) + 1);
      size = ::fgetxattr(old, attribute, value.data(), value.size());
    }
    if (size < 0 ||
        ::fsetxattr(out, attribute, value.data(), static_cast<std::size_t>(size), 0) != 0) {
      return "Access denied - cannot keep the attributes of " + name;
    }
  }
  return {};
}

}  // namespace host
