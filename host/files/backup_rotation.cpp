#include "host/files/backup_rotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host/files/copy_report.h"

namespace host {
namespace {

// Renames `from` to `to` only where `to` is free; where the file system cannot tell, the
// drive's lock keeps other runs away and the name was seen free.
bool RenameToFreeName(int dir, const char* from, const char* to) {
  if (::renameat2(dir, from, dir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  return ::renameat(dir, from, dir, to) == 0;
}

// Where the name `kept` is free, the new file takes it and then trades names with the old
// destination, so that no name of its own is ever needed. A failure before the trade leaves
// the destination as it was and `kept` free again.
CommandResult TradeThroughFreeName(StagedCopy& s, const std::string& kept) {
  const int dir = s.dir_fd.get();
  const std::string& older = s.keep_replaced_as;
  const bool named = s.temp->armed() ? RenameToFreeName(dir, s.temp->name(), kept.c_str())
                                     : TemporaryName::LinkUnnamed(s.out.get(), dir, kept.c_str());
  if (!named) return WriteRefused(errno, s.destination);
  if (s.temp->armed()) s.temp->Disarm();
  if (::renameat2(dir, s.base.c_str(), dir, kept.c_str(), RENAME_EXCHANGE) == 0) return {};
  const int error = errno;
  // Where names cannot be traded, the new file goes aside, the old destination takes the free
  // name and the new file the destination's, each step taken back if the next fails.
  if (error == EINVAL && s.temp->Link(s.out.get())) {
    if (::unlinkat(dir, kept.c_str(), 0) != 0) {
      return WithReason(Refused("Access denied", older),
                        "; NOT PUT BACK: " + older + " HOLDS THE NEW COPY");
    }
    if (!RenameToFreeName(dir, s.base.c_str(), kept.c_str())) {
      return Refused("Access denied", older);
    }
    if (::renameat(dir, s.temp->name(), dir, s.base.c_str()) == 0) return {};
    CommandResult failed = Refused("Access denied", s.destination);
    if (RenameToFreeName(dir, kept.c_str(), s.base.c_str())) return failed;
    return WithReason(failed,
                      "; NOT PUT BACK: " + older + " HOLDS WHAT " + s.destination + " HELD");
  }
  CommandResult failed = Refused("Access denied", older);
  if (::unlinkat(dir, kept.c_str(), 0) == 0) return failed;
  return WithReason(failed, "; NOT PUT BACK: " + older + " HOLDS THE NEW COPY");
}

}  // namespace

// The new file takes the destination's name while the old destination takes the name
// `kept`, dropping what that name held. The new file is named aside first, and the old
// destination and what `kept` holds trade names in one step, so that every failure before
// the new file has its name leaves both names as they were; and every moment one of the
// two names holds each old file. Where a step back fails, the reason says which name now
// holds what.
CommandResult RotateIntoPlace(StagedCopy& s, const std::string& kept, UniqueFd& earlier_kept) {
  const int dir = s.dir_fd.get();
  const std::string& older = s.keep_replaced_as;
  struct stat kept_st;
  if (::fstatat(dir, kept.c_str(), &kept_st, AT_SYMLINK_NOFOLLOW) != 0) {
    return TradeThroughFreeName(s, kept);
  }
  if (!S_ISREG(kept_st.st_mode)) return Refused("Access denied", older);
  if (!s.temp->armed() && !s.temp->Link(s.out.get())) return WriteRefused(errno, s.destination);
  earlier_kept.Reset(::openat(dir, kept.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (::renameat2(dir, s.base.c_str(), dir, kept.c_str(), RENAME_EXCHANGE) != 0) {
    return errno == EINVAL ? Refused("Cannot keep two backups on this file system", older)
                           : Refused("Access denied", older);
  }
  if (::renameat(dir, s.temp->name(), dir, s.base.c_str()) == 0) return {};
  CommandResult failed = WriteRefused(errno, s.destination);
  if (::renameat2(dir, kept.c_str(), dir, s.base.c_str(), RENAME_EXCHANGE) == 0) return failed;
  (void)::fsync(dir);
  const std::string& bak = s.destination;
  return WithReason(failed, "; NOT PUT BACK: " + bak + " HOLDS WHAT " + older + " HELD, " + older +
                                " WHAT " + bak + " HELD");
}

}  // namespace host
