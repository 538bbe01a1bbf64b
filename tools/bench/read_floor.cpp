// The floor of a batch run that finds nothing to change: a program that reads the user file
// once, a MiB at a time, and compares each record's colour block with record 0's. Plain libc,
// so that its start costs no more than a program's must. Usage: zuncolor_read_floor PATH
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "userfile/layout.h"

namespace {

constexpr long kRecordBytes = userfile::kRecordBytes;
constexpr long kBlock = userfile::kColorBlockOffset;
constexpr long kBlockBytes = userfile::kColorBlockBytes;
constexpr long kChunkRecords = 1792;  // 1,048,320 bytes: whole records, about a MiB

char g_chunk[kChunkRecords * kRecordBytes];

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  char templ[kBlockBytes];
  long differ = 0;
  for (long at = 0;;) {
    const ssize_t n = ::pread(fd, g_chunk, sizeof g_chunk, at);
    if (n < 0) return 1;
    if (at == 0) {
      if (n < kBlock + kBlockBytes) break;
      ::memcpy(templ, g_chunk + kBlock, kBlockBytes);
    }
    for (long r = 0; (r + 1) * kRecordBytes <= n; ++r) {
      differ += ::memcmp(g_chunk + r * kRecordBytes + kBlock, templ, kBlockBytes) != 0;
    }
    if (n < static_cast<ssize_t>(sizeof g_chunk)) break;
    at += n;
  }
  ::close(fd);
  return differ == 0 ? 0 : 3;
}
