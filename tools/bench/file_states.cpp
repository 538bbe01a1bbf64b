/*
 * Builds user files in a chosen page-cache state and appends to existing ones. The state decides
 * how the bytes reach the file: in record-sized writes, in one large write, or by a kernel copy
 * from a temporary neighbour followed by a flush and a full read. Failures are gathered in one
 * flag, so descriptors are closed before the bench dies.
 */
#include "tools/bench/file_states.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tests/kit/files.h"
#include "tools/bench/common.h"

namespace bench {
namespace {

// Resumes after a short write from the first unwritten byte; a return of zero counts as failure,
// which keeps the loop from spinning.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void AppendTo(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    Die("cannot add to " + path);
  }
  ::close(fd);
}

void MakeFile(const std::string& path, const std::string& data, FileState state) {
  std::filesystem::remove(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Die("create " + path);
  bool ok = true;
  switch (state) {
    case FileState::kRecordByRecord:  // as a board appends its users
      // The last piece may be shorter: 1000 bytes go out as 585 and then 415.
      for (std::size_t at = 0; ok && at < data.size(); at += kRecordBytes) {
        ok = WriteAll(fd, data.data() + at, std::min<std::size_t>(kRecordBytes, data.size() - at));
      }
      break;
    case FileState::kOneWriteDirty:
      ok = WriteAll(fd, data.data(), data.size());
      break;
    case FileState::kWrittenBack: {  // copied as COPY copies, flushed, then read through
      const std::string source = path + ".SRC";
      const int in = ::open(source.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ok = in >= 0 && WriteAll(in, data.data(), data.size());
      constexpr std::size_t kStep = 1 << 20;
      // The call advances the output offset itself, and the input offset is taken from it each
      // round, so both stay equal. Zero bytes copied means the source ended early and fails the
      // copy.
      for (loff_t at = 0; ok && at < static_cast<loff_t>(data.size());) {
        loff_t from = at;
        const ssize_t n = ::copy_file_range(in, &from, fd, &at, kStep, 0);
        ok = n > 0;
      }
      if (in >= 0) ::close(in);
      std::filesystem::remove(source);
      ok = ok && ::fsync(fd) == 0;
      ok = ok && zuntest::ReadFile(path).size() == data.size();
      break;
    }
  }
  if (::close(fd) != 0 || !ok) Die("write " + path);
}

}  // namespace bench
