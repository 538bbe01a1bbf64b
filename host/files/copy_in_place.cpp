#include "host/files/copy_in_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/end_signals.h"
#include "host/files/copy_report.h"
#include "host/files/file_io.h"
#include "host/files/file_reason.h"

namespace host {

CommandResult CopyInPlace(int in, Destination& target, std::string_view source,
                          std::string_view destination, char* a, char* b, std::size_t chunk_bytes,
                          const FileIdentity& source_identity) {
  const int out = target.old.get();
  off_t at = 0;
  for (;;) {
    const ssize_t n = ReadFullAt(in, a, chunk_bytes, at);
    if (n < 0) return Refused(kCopyReadFailure, source);
    if (n == 0) break;
    const auto size = static_cast<std::size_t>(n);
    ssize_t have = 0;
    if (target.readable) {
      have = ReadFullAt(out, b, size, at);
      if (have < 0) return Refused(kCopyReadFailure, destination);
    }
    const auto held = static_cast<std::size_t>(have);
    std::size_t first = 0;
    if (held == size && std::memcmp(a, b, size) == 0) first = size;
    while (first < held && a[first] == b[first]) ++first;
    if (first < size) {
      std::size_t last = size - 1;
      if (last < held) {
        while (last > first && a[last] == b[last]) --last;
      }
      const auto from = at + static_cast<off_t>(first);
      const auto span = static_cast<off_t>(last - first + 1);
      if (!WriteAllAt(out, a + first, last - first + 1, from)) {
        return WriteRefused(errno, destination);
      }
      // As COPY does: the disk starts on each MiB as it is written, not at the flush.
      (void)::sync_file_range(out, from, span, SYNC_FILE_RANGE_WRITE);  // a hint; fsync decides
    }
    at += n;
    if (at < source_identity.length_bytes && HeldEndSignal() != 0) {
      return StoppedAt(at, source_identity);
    }
  }
  if (at < source_identity.length_bytes) return ShortSource(source);
  struct stat written;
  if (::fdatasync(out) != 0 || ::fstat(out, &written) != 0) {
    return WriteRefused(errno, destination);
  }
  CommandResult result;
  result.succeeded = true;
  result.output = std::string(kOneCopied);
  result.source = source_identity;
  result.written = IdentityOf(written);
  return result;
}

}  // namespace host
