#include "host/files/staged_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "host/files/backup_origin.h"
#include "host/files/backup_rotation.h"
#include "host/files/close_aside.h"
#include "host/files/copy_report.h"
#include "host/files/dos_path.h"
#include "host/files/file_io.h"

namespace host {

CommandResult CommitCopy(StagedCopy& s) {
  const int dir = s.dir_fd.get();
  CommandResult result = s.result;
  // The old file is kept when it is the program's own and holds what the copy holds.
  if (s.keep_differing && s.same && s.target.st.st_uid == ::geteuid() &&
      s.target.st.st_gid == s.own_group && (s.target.st.st_mode & 07777) == s.own_mode) {
    if (s.origin) {
      UpdateOrigin(dir, s.target.old.get(), *s.origin, {s.base, s.keep_replaced_as});
    }
    struct stat kept;
    if (::fstat(s.target.old.get(), &kept) != 0) return Refused("Access denied", s.destination);
    result.written = IdentityOf(kept);
    // The new copy, dropped, is the file whose last hold releases its pages.
    CloseAside(s.out, s.target.old);
    return result;
  }
  // The name must still hold the file compared, or another file would be kept or replaced.
  if (s.target.exists) {
    struct stat named;
    if (::fstatat(dir, s.base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != s.target.st.st_dev || named.st_ino != s.target.st.st_ino) {
      return Mismatched(CopyMismatch::kDestination, s.destination);
    }
  }
  UniqueFd earlier_kept;
  if (s.keep_differing && !s.same) {
    auto match = CaseMatch(s.target.path.substr(0, s.target.path.size() - s.base.size()),
                           s.keep_replaced_as);
    // Held, like the old file, so that the file the name held is released aside.
    if (CommandResult rotated =
            RotateIntoPlace(s, match ? *match : s.keep_replaced_as, earlier_kept);
        !rotated.reason.empty()) {
      return rotated;
    }
  } else {
    bool placed = false;
    if (!s.temp->armed() && !s.target.exists) {
      placed = TemporaryName::LinkUnnamed(s.out.get(), dir, s.base.c_str());
    }
    if (!placed) {
      if (!s.temp->armed() && !s.temp->Link(s.out.get())) {
        return WriteRefused(errno, s.destination);
      }
      if (::renameat(dir, s.temp->name(), dir, s.base.c_str()) != 0) {
        return Refused("Access denied", s.destination);
      }
    }
  }
  s.temp->Disarm();
  // The rename is made and cannot be taken back; a directory that fails its flush leaves the
  // new name as a rename without one would, so there is nothing to report it against.
  (void)::fsync(dir);
  // A rename changes the file's change time: the identity is taken after it.
  struct stat written;
  if (::fstat(s.out.get(), &written) == 0) result.written = IdentityOf(written);
  // The new file is closed first: the old one's release, aside, would hold its close up.
  s.out.Reset();
  CloseAside(s.target.old, earlier_kept);
  return result;
}

CommandResult FinishStagedCopy(StagedCopyPtr& staged, bool keep) {
  if (!staged) return Refused("No copy to finish");
  StagedCopyPtr copy = std::move(staged);
  if (!keep) {
    CloseAside(copy->out, copy->target.old);
    CommandResult result;
    result.reason = "Copy dropped";
    return result;
  }
  return CommitCopy(*copy);
}

}  // namespace host
