#include "host/files/copy_whole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "host/end_signals.h"
#include "host/files/backup_origin.h"
#include "host/files/copy_report.h"
#include "host/files/dos_path.h"
#include "host/files/file_attributes.h"
#include "host/files/file_io.h"
#include "host/files/file_reason.h"
#include "host/files/temporary_name.h"

namespace host {
namespace {

// The write-back of each MiB starts as the copy goes, rather than all at the final fsync,
// which measured faster (README, Performance).
constexpr off_t kFlushStepBytes = 1 << 20;

// Whether `a` and `b` hold the same `size` bytes at `at`, read a chunk at a time into the two
// buffers; a failed read counts as a difference.
bool SameBytesAt(int a, int b, off_t at, std::size_t size, char* a_chunk, char* b_chunk,
                 std::size_t chunk_bytes) {
  while (size > 0) {
    const std::size_t part = std::min(size, chunk_bytes);
    const auto want = static_cast<ssize_t>(part);
    if (ReadFullAt(a, a_chunk, part, at) != want || ReadFullAt(b, b_chunk, part, at) != want ||
        std::memcmp(a_chunk, b_chunk, part) != 0) {
      return false;
    }
    at += want;
    size -= part;
  }
  return true;
}

}  // namespace

CommandResult CopyWhole(CopyEnds& ends, const CopyPlan& plan, StagedCopyPtr* stage_into,
                        char* chunk, char* old_chunk, std::size_t chunk_bytes) {
  const std::string_view source = ends.source;
  const std::string_view destination = ends.destination;
  const UniqueFd& in = ends.in;
  const struct stat& source_stat = ends.source_stat;
  const FileIdentity& source_identity = ends.source_identity;
  Destination& target = ends.target;
  UniqueFd& dir_fd = ends.dir_fd;
  const std::string& base = ends.base;
  mode_t own_mode = NewFileMode(source_stat.st_mode);
  const bool keep_differing = target.exists && !plan.keep_replaced_as.empty();
  StagedCopyPtr staged = std::make_unique<StagedCopy>();
  staged->temp = std::make_unique<TemporaryName>(dir_fd.get());
  staged->destination = std::string(destination);
  staged->keep_replaced_as = plan.keep_replaced_as;
  staged->base = base;
  staged->keep_differing = keep_differing;
  if (plan.own_destination && plan.record_origin) {
    staged->origin = OriginRecord(ends.source_path, source, source_stat);
  }
  staged->result.succeeded = true;
  staged->result.output = std::string(kOneCopied);
  staged->result.source = source_identity;
  // Stages the copy, or puts it in place at once.
  auto done = [&](UniqueFd out, bool same, const struct stat& written) {
    staged->dir_fd = std::move(dir_fd);
    staged->out = std::move(out);
    staged->same = same;
    staged->own_mode = own_mode;
    staged->own_group = written.st_gid;
    staged->target = std::move(target);
    staged->result.written = IdentityOf(written);
    staged->result.pushes_out_older = keep_differing && !same;
    if (stage_into != nullptr) {
      CommandResult result = staged->result;
      *stage_into = std::move(staged);
      return result;
    }
    return CommitCopy(*staged);
  };

  // An old file of the program's own that it would keep as it is anyway (the running user's,
  // of the source's group and the mode a new one would get) is compared first, and then
  // nothing is copied or flushed.
  if (keep_differing && target.readable && target.st.st_size == source_stat.st_size &&
      target.st.st_uid == ::geteuid() && target.st.st_gid == source_stat.st_gid &&
      (target.st.st_mode & 07777) == own_mode) {
    struct stat source_after;
    if (SameBytesAt(in.get(), target.old.get(), 0, static_cast<std::size_t>(source_stat.st_size),
                    chunk, old_chunk, chunk_bytes) &&
        ReadFullAt(target.old.get(), old_chunk, 1, source_stat.st_size) == 0 &&
        ReadFullAt(in.get(), chunk, 1, source_stat.st_size) == 0 &&
        ::fstat(in.get(), &source_after) == 0 && IdentityOf(source_after) == source_identity) {
      const struct stat kept = target.st;
      return done(UniqueFd(), true, kept);
    }
  }

  // The new file has no name until it is complete, so that nothing can be left of it; where
  // the file system cannot make unnamed files it is named from the start.
  UniqueFd out(::openat(dir_fd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!out.ok()) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return NoNewFile(errno, destination, plan.own_destination);
    }
    out.Reset(staged->temp->Create());
    if (!out.ok()) return NoNewFile(errno, destination, plan.own_destination);
  }

  // What the new file must have, before a byte of it is written: the program's own file is
  // the running user's and never more open than the source; a file the operator named keeps
  // what it had.
  if (!plan.own_destination && !target.exists && plan.destination) {
    // In place of the file the caller knows, which is gone: what that file had.
    const FileIdentity& was = *plan.destination;
    if (const std::string why = KeepOwnerAndMode(out.get(), was.owner, was.group, was.mode,
                                                 std::string(DosBaseName(destination)));
        !why.empty()) {
      return Refused(why);
    }
  } else if (plan.own_destination || !target.exists) {
    own_mode = NoMoreOpenThanTheSource(out.get(), source_stat, own_mode);
    if (::fchmod(out.get(), own_mode) != 0) return WriteRefused(errno, destination);
  } else if (const std::string why =
                 KeepAttributes(out.get(), target.old.get(), target.st, destination);
             !why.empty()) {
    return Refused(why);
  }

  // Whether the old destination holds what the source holds, when that decides its keeping.
  bool same = keep_differing && target.readable;
  // The kernel copies a MiB at a time where it can, in about half the time of reading and
  // writing. Where it cannot, or fails, or finds the end, reading and writing
  // go on from there: they tell which side failed, and confirm the end.
  bool in_kernel = true;
  off_t copied = 0;
  off_t flushed = 0;
  for (;;) {
    ssize_t n = in_kernel ? CopyInKernel(in.get(), out.get(), copied, kFlushStepBytes) : -1;
    if (n <= 0) {
      in_kernel = false;
      n = ReadFullAt(in.get(), chunk, kCopyChunkBytes, copied);
      if (n < 0) return Refused(kCopyReadFailure, source);
      if (n == 0) break;
      if (!WriteAllAt(out.get(), chunk, static_cast<std::size_t>(n), copied)) {
        return WriteRefused(errno, destination);
      }
    }
    const auto size = static_cast<std::size_t>(n);
    if (same && in_kernel) {
      same =
          SameBytesAt(in.get(), target.old.get(), copied, size, chunk, old_chunk, kCopyChunkBytes);
    } else if (same) {  // the bytes just written are at hand
      same = ReadFullAt(target.old.get(), old_chunk, size, copied) == n &&
             std::memcmp(chunk, old_chunk, size) == 0;
    }
    copied += n;
    if (copied - flushed >= kFlushStepBytes) {
      (void)::sync_file_range(out.get(), flushed, copied - flushed,
                              SYNC_FILE_RANGE_WRITE);  // a hint; fsync decides
      flushed = copied;
    }
    // Dropped unnamed, the new file leaves the destination as it was.
    if (copied < source_stat.st_size && HeldEndSignal() != 0) return StoppedAt(0, source_identity);
  }
  // A file that gives fewer bytes than its length is no file to keep a copy of.
  if (copied < source_stat.st_size) return ShortSource(source);
  if (same) same = ReadFullAt(target.old.get(), old_chunk, 1, copied) == 0;
  // What was compared was read apart from what was copied: a source written meanwhile
  // may differ from both, so the old file is kept.
  if (same) {
    struct stat source_after;
    same = ::fstat(in.get(), &source_after) == 0 && IdentityOf(source_after) == source_identity;
  }

  if (staged->origin) {
    RecordOrigin(dir_fd.get(), out.get(), *staged->origin, {base, plan.keep_replaced_as});
  }
  struct stat written;
  if (::fsync(out.get()) != 0 || ::fstat(out.get(), &written) != 0) {
    return WriteRefused(errno, destination);
  }
  return done(std::move(out), same, written);
}

}  // namespace host
