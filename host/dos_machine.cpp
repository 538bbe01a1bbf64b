/*
 * Turns DOS paths into Linux paths, serves positioned reads and writes on one open file, and
 * carries out COPY. A typed path goes through ResolveDosPath first, and the opens and CopyFile
 * work on its result. OpenByteMode sets fd_, which ReadAt, WriteAt and Length share until Close
 * puts it back to -1; without an open file they answer kNotOpen. RunCommand hands COPY to
 * CopyFile, which uses descriptors of its own and leaves fd_ alone.
 */
#include "host/dos_machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "host/cp437.h"

namespace host {
namespace {

// Changes A to Z alone, whatever the locale. The UTF-8 bytes of accented letters pass through, so
// those letters must match exactly.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing and
// keeps its exact spelling.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// DOS emulators pick the first of several names that differ only in case.
std::optional<std::string> CaseMatch(const std::string& dir, const std::string& name) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(d)) {
    // readdir promises no order, so every match is gathered before one is chosen.
    if (SameIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  ::closedir(d);
  if (matches.empty()) return std::nullopt;
  // Upper case sorts first in byte order: "README" wins over "Readme", since 'E' is 0x45 and 'e'
  // is 0x65.
  return *std::min_element(matches.begin(), matches.end());
}

// Takes errno as an argument, to be read before another call can change it. A loop of links counts
// as not found, a quota or file size limit as no space, and a code not listed as an I/O error.
FileStatus StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return FileStatus::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBADF:
      return FileStatus::kAccessDenied;
    case ENAMETOOLONG:
    case EINVAL:
      return FileStatus::kBadName;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return FileStatus::kNoSpace;
    default:
      return FileStatus::kIoError;
  }
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".", so the result can always have a
// slash and a name added.
std::string ParentDir(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr std::string_view kNoneCopied = "        0 file(s) copied\n";

CommandResult Refused(std::string_view line, std::string_view name = {}) {
  CommandResult result;
  result.output = std::string(line);
  if (!name.empty()) result.output += std::string(" - ") + std::string(name);
  result.output += "\n";
  result.output += kNoneCopied;
  return result;
}

// write may take fewer bytes than asked: if 40000 of 65536 go out, the next turn offers the other
// 25536. A signal before any byte is written only repeats the call.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies all of `in` to `out` and flushes it. False on any read or write failure.
bool CopyContents(int in, int out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<std::size_t>(n))) return false;
  }
  // Write errors the system has put off show up here, while the caller can still give up the copy.
  return ::fsync(out) == 0;
}

// Flushes the directory entry that a rename changed. The new file is already in place by then, so
// a failure here is not reported.
void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The mask can only be read by setting it, hence the second call that puts it back. A source of
// 0775 under mask 022 gives 0664, then 0644: execute bits are dropped.
mode_t NewFileMode(mode_t source_mode) {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return (source_mode & 0666) & ~mask;
}

}  // namespace

std::optional<std::string> ResolveDosPath(std::string_view dos_path,
                                          const std::string& drive_dir) {
  if (dos_path.empty()) return std::nullopt;
  std::string path;
  for (char c : dos_path) {
    auto byte = static_cast<std::uint8_t>(c);
    // Control codes are refused; a zero byte among them would also cut the path short in the
    // system calls.
    if (byte < 0x20) return std::nullopt;
    AppendUtf8(Cp437Table()[byte], path);
  }
  std::string current = drive_dir;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    if (AsciiLower(path[0]) != 'c') return std::nullopt;
    // With the drive gone, "C:FOO" and "C:\FOO" both start from the drive directory.
    path.erase(0, 2);
  } else if (path[0] == '/') {
    current = "/";
  }
  // Must follow the test for a leading '/': a typed slash means the host's root, a typed backslash
  // the drive directory.
  std::replace(path.begin(), path.end(), '\\', '/');
  bool exists = true;
  std::size_t start = 0;
  // When start equals the size, the last turn finds an empty component and skips it; start then
  // passes the size and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string next = (current == "/" ? "" : current) + "/" + component;
    // The exact name is tried first, so the directory is read only when that fails.
    if (exists && !Exists(next)) {
      if (auto match = CaseMatch(current, component)) {
        next = (current == "/" ? "" : current) + "/" + *match;
      } else {
        // From here on the rest is added as typed, without lookups, so a file yet to be created
        // still gets a path.
        exists = false;
      }
    }
    current = next;
  }
  return current;
}

CommandResult CopyFile(std::string_view source, std::string_view destination,
                       const std::string& drive_dir) {
  auto source_path = ResolveDosPath(source, drive_dir);
  if (!source_path) return Refused("File not found", source);
  // Opening a FIFO that has no writer would otherwise wait here; the check for a regular file then
  // turns it away.
  int in = ::open(source_path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    return StatusFromErrno(errno) == FileStatus::kAccessDenied
               ? Refused("Access denied", source)
               : Refused("File not found", source);
  }
  struct stat source_stat;
  if (::fstat(in, &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) {
    ::close(in);
    return Refused("File not found", source);
  }

  auto destination_path = ResolveDosPath(destination, drive_dir);
  if (!destination_path) {
    ::close(in);
    return Refused("Access denied", destination);
  }
  std::string target = *destination_path;
  struct stat target_stat;
  bool target_exists = ::stat(target.c_str(), &target_stat) == 0;
  if (target_exists) {
    // Replace what a link points at, not the link.
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) != nullptr) target = resolved;
    // Device and inode together name a file, so this also catches hard links, symbolic links and
    // other spellings of one path. It comes before anything is written.
    if (target_stat.st_dev == source_stat.st_dev && target_stat.st_ino == source_stat.st_ino) {
      ::close(in);
      return Refused("File cannot be copied onto itself");
    }
    if (!S_ISREG(target_stat.st_mode)) {
      ::close(in);
      return Refused("Access denied", destination);
    }
  }

  const std::string dir = ParentDir(target);
  // Beside the target, because rename cannot move a file from one file system to another.
  std::string temp = dir + "/.zuncolor-copy-XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  bool in_place = out < 0;
  if (in_place) {
    // No room for a temporary file beside the destination: the only way left is in place.
    temp.clear();
    out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
      ::close(in);
      return Refused("Access denied", destination);
    }
  }
  bool copied = CopyContents(in, out);
  ::close(in);
  // mkostemp makes its file private to the owner, so the mode is set here: the old destination's
  // if there was one, else one taken from the source.
  if (copied && !in_place) {
    ::fchmod(out, target_exists ? (target_stat.st_mode & 07777) : NewFileMode(source_stat.st_mode));
    if (target_exists) {
      // Giving a file to another owner usually needs privilege, so a refusal does not fail the
      // copy.
      [[maybe_unused]] int ignored = ::fchown(out, target_stat.st_uid, target_stat.st_gid);
    }
  }
  // close can report a late write error, so it is checked before the rename.
  if (::close(out) != 0) copied = false;
  if (!copied) {
    if (!in_place) ::unlink(temp.c_str());
    return Refused("Insufficient disk space");
  }
  if (!in_place) {
    // rename swaps the name in one step: another program opening it finds the old file or the
    // complete new one.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      ::unlink(temp.c_str());
      return Refused("Access denied", destination);
    }
    SyncDir(dir);
  }
  return CommandResult{true, "        1 file(s) copied\n"};
}

DosMachine::DosMachine(std::string drive_dir) {
  char resolved[PATH_MAX];
  // An absolute path keeps the drive in place if the current directory changes later; if it cannot
  // be resolved, the name is used as given.
  drive_dir_ = ::realpath(drive_dir.c_str(), resolved) != nullptr ? resolved : drive_dir;
}

DosMachine::~DosMachine() { Close(); }

FileStatus DosMachine::OpenTest(std::string_view dos_path, std::int64_t& length_bytes) {
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  // Without blocking, so that a FIFO cannot hang the program.
  int fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return StatusFromErrno(errno);
  struct stat st;
  FileStatus status = FileStatus::kOk;
  if (::fstat(fd, &st) != 0) {
    status = StatusFromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    status = FileStatus::kNotAFile;
  } else {
    // Set on success alone; after a failure the caller's value is untouched.
    length_bytes = st.st_size;
  }
  ::close(fd);
  return status;
}

FileStatus DosMachine::OpenByteMode(std::string_view dos_path) {
  // The earlier file is closed before the path is even looked at, so a failed open leaves no file
  // open.
  Close();
  auto path = ResolveDosPath(dos_path, drive_dir_);
  if (!path) return FileStatus::kNotFound;
  int fd = ::open(path->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  // A file that may not be written is still opened for reading. A later WriteAt then fails with
  // EBADF, which becomes kAccessDenied.
  if (fd < 0 && StatusFromErrno(errno) == FileStatus::kAccessDenied) {
    fd = ::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) return StatusFromErrno(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return FileStatus::kNotAFile;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return FileStatus::kOk;
}

// Bytes past the end of the file stay zero and the status is still kOk: 128 bytes asked at offset
// 100 of a 150-byte file give 50 read and 78 zeros.
FileStatus DosMachine::ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) {
  if (fd_ < 0) return FileStatus::kNotOpen;
  bytes.assign(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd_, bytes.data() + done, count - done, offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return FileStatus::kOk;
}

// Bytes written before a failure stay in the file. An offset past the end extends it, and the gap
// reads as zeros.
FileStatus DosMachine::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (fd_ < 0) return FileStatus::kNotOpen;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                         offset + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return StatusFromErrno(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return FileStatus::kOk;
}

// Asks the system each time, so growth from WriteAt is seen.
FileStatus DosMachine::Length(std::int64_t& length_bytes) {
  if (fd_ < 0) return FileStatus::kNotOpen;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return StatusFromErrno(errno);
  length_bytes = st.st_size;
  return FileStatus::kOk;
}

// Calling it again does nothing, which lets OpenByteMode and the destructor call it freely.
void DosMachine::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

CommandResult DosMachine::RunCommand(const std::vector<std::string>& words) {
  // COPY takes exactly two names; with more or fewer it is answered as an unknown command.
  if (words.size() == 3 && SameIgnoringCase(words[0], "COPY")) {
    return CopyFile(words[1], words[2], drive_dir_);
  }
  return CommandResult{false, "Bad command or file name\n"};
}

}  // namespace host
