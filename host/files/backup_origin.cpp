#include "host/files/backup_origin.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>

#include "host/files/file_io.h"
#include "host/unique_fd.h"

namespace host {
namespace {

constexpr char kOriginAttribute[] = "user.zuncolor.origin";
constexpr std::string_view kOriginTag = "zuncolor-origin-1";

// The record's fields, each ended by a NUL byte.
std::string EncodeOrigin(const BackupOrigin& origin) {
  std::string value;
  for (const std::string& field :
       {std::string(kOriginTag), std::to_string(origin.device), std::to_string(origin.inode),
        std::to_string(origin.made_ns), std::to_string(origin.length_bytes),
        std::to_string(origin.backup_mtime_ns), origin.host_path, origin.dos_path}) {
    value += field;
    value += '\0';
  }
  return value;
}

std::optional<BackupOrigin> DecodeOrigin(std::string_view value) {
  std::vector<std::string> fields;
  while (!value.empty()) {
    const std::size_t end = value.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    fields.emplace_back(value.substr(0, end));
    value.remove_prefix(end + 1);
  }
  if (fields.size() != 8 || fields[0] != kOriginTag) return std::nullopt;
  BackupOrigin origin;
  char* end = nullptr;
  origin.device = std::strtoull(fields[1].c_str(), &end, 10);
  origin.inode = std::strtoull(fields[2].c_str(), &end, 10);
  origin.made_ns = std::strtoll(fields[3].c_str(), &end, 10);
  origin.length_bytes = std::strtoll(fields[4].c_str(), &end, 10);
  origin.backup_mtime_ns = std::strtoll(fields[5].c_str(), &end, 10);
  origin.host_path = fields[6];
  origin.dos_path = fields[7];
  return origin;
}

std::int64_t MtimeNs(const struct stat& st) {
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// The record of the file `st` describes, from the attribute's `value`: none where the file
// was written since it was recorded.
std::optional<BackupOrigin> CheckedOrigin(std::string_view value, const struct stat& st) {
  auto origin = DecodeOrigin(value);
  if (!origin || origin->length_bytes != st.st_size || origin->backup_mtime_ns != MtimeNs(st)) {
    return std::nullopt;
  }
  return origin;
}

bool NoUserAttributes(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Where the file system keeps no user attributes, the records of a directory's backups live
// in kOriginFile beside them, each the backup's inode and then its record's fields.
constexpr int kSidecarFields = 9;

std::vector<std::pair<std::uint64_t, std::string>> SidecarRecords(int dir_fd) {
  std::vector<std::pair<std::uint64_t, std::string>> records;
  UniqueFd fd(::openat(dir_fd, kOriginFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (!fd.ok() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (1 << 20)) {
    return records;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  if (ReadFullAt(fd.get(), text.data(), text.size(), 0) != st.st_size) return records;
  std::string_view rest = text;
  for (;;) {
    std::string_view record = rest;
    std::size_t at = 0;
    int fields = 0;
    while (fields < kSidecarFields && at < rest.size()) {
      const std::size_t end = rest.find('\0', at);
      if (end == std::string_view::npos) return records;
      at = end + 1;
      ++fields;
    }
    if (fields < kSidecarFields) return records;
    record = rest.substr(0, at);
    const std::size_t first = record.find('\0');
    records.emplace_back(std::strtoull(std::string(record.substr(0, first)).c_str(), nullptr, 10),
                         std::string(record.substr(first + 1)));
    rest.remove_prefix(at);
  }
}

std::optional<BackupOrigin> SidecarOrigin(int dir_fd, const struct stat& st) {
  for (const auto& [inode, value] : SidecarRecords(dir_fd)) {
    if (inode == st.st_ino) return CheckedOrigin(value, st);
  }
  return std::nullopt;
}

// Rewrites the directory's record file with `value` for the file `st` describes, keeping
// the records of the files that `names` hold. A record file cut short by a crash records
// nothing, and a load treats such backups as of unknown source.
void WriteSidecar(int dir_fd, const struct stat& st, const std::string& value,
                  const std::vector<std::string>& names) {
  std::string text = std::to_string(st.st_ino) + '\0' + value;
  for (const auto& [inode, kept] : SidecarRecords(dir_fd)) {
    if (inode == st.st_ino) continue;
    for (const std::string& name : names) {
      struct stat named;
      if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          named.st_ino == inode) {
        text += std::to_string(inode) + '\0' + kept;
        break;
      }
    }
  }
  UniqueFd fd(::openat(dir_fd, kOriginFile,
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat file;
  if (!fd.ok() || ::fstat(fd.get(), &file) != 0 || !S_ISREG(file.st_mode)) return;
  if (::ftruncate(fd.get(), 0) == 0) (void)WriteAllAt(fd.get(), text.data(), text.size(), 0);
}

std::optional<BackupOrigin> OriginOf(int dir_fd, int fd) {
  char value[2 * PATH_MAX];
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const ssize_t size = ::fgetxattr(fd, kOriginAttribute, value, sizeof value);
  if (size < 0) {
    return NoUserAttributes(errno) ? SidecarOrigin(dir_fd, st) : std::nullopt;
  }
  return CheckedOrigin(std::string_view(value, static_cast<std::size_t>(size)), st);
}

}  // namespace

void RecordOrigin(int dir_fd, int fd, BackupOrigin origin, const std::vector<std::string>& names) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  origin.backup_mtime_ns = MtimeNs(st);
  const std::string value = EncodeOrigin(origin);
  if (::fsetxattr(fd, kOriginAttribute, value.data(), value.size(), 0) != 0 &&
      NoUserAttributes(errno)) {
    WriteSidecar(dir_fd, st, value, names);
  }
}

void UpdateOrigin(int dir_fd, int fd, const BackupOrigin& origin,
                  const std::vector<std::string>& names) {
  if (const auto now = OriginOf(dir_fd, fd); now && now->SameSource(origin)) return;
  RecordOrigin(dir_fd, fd, origin, names);
}

BackupOrigin OriginRecord(const std::string& source_path, std::string_view dos_path,
                          const struct stat& source) {
  BackupOrigin origin;
  char resolved[PATH_MAX];
  origin.host_path = ::realpath(source_path.c_str(), resolved) != nullptr ? resolved : source_path;
  origin.dos_path = std::string(dos_path);
  origin.device = source.st_dev;
  origin.inode = source.st_ino;
  origin.length_bytes = source.st_size;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  origin.made_ns = std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  return origin;
}

FileStatus ReadBackupOrigin(const std::string& path, BackupOrigin& origin) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return StatusFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return FileStatus::kAccessDenied;
  char value[2 * PATH_MAX];
  const ssize_t size = ::lgetxattr(path.c_str(), kOriginAttribute, value, sizeof value);
  std::optional<BackupOrigin> found;
  if (size >= 0) {
    found = CheckedOrigin(std::string_view(value, static_cast<std::size_t>(size)), st);
  } else if (NoUserAttributes(errno)) {
    const UniqueFd dir(::open(SplitPath(path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.ok()) found = SidecarOrigin(dir.get(), st);
  }
  if (!found) return FileStatus::kNotFound;
  origin = *found;
  return FileStatus::kOk;
}

}  // namespace host
