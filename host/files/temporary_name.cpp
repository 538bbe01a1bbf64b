#include "host/files/temporary_name.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "host/unique_dir.h"
#include "host/unique_fd.h"

namespace host {
namespace {

// The one temporary file that has a name, for the signal handlers. Set in an order that a
// handler may run between any two steps.
int g_temp_dir_fd = -1;
char g_temp_name[48];
volatile sig_atomic_t g_temp_named = 0;

constexpr std::string_view kTempPrefix = ".zuncolor-copy-";
constexpr std::size_t kTempRandomLetters = 6;

}  // namespace

// The removals here look at no result: a name that cannot be removed is a dead run's name
// once this run ends, and the next run that holds the drive's lock removes it.

TemporaryName::~TemporaryName() {
  if (armed_) (void)::unlinkat(dir_fd_, g_temp_name, 0);
  Disarm();
}

bool TemporaryName::Link(int fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Arm();
    if (LinkUnnamed(fd, dir_fd_, g_temp_name)) return true;
    const int error = errno;
    Disarm();
    errno = error;
    if (error != EEXIST) return false;
  }
  return false;
}

int TemporaryName::Create() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    Arm();
    const int fd = ::openat(dir_fd_, g_temp_name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    const int error = errno;
    Disarm();
    errno = error;
    if (error != EEXIST) return -1;
  }
  return -1;
}

const char* TemporaryName::name() const { return g_temp_name; }

void TemporaryName::Disarm() {
  g_temp_named = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  armed_ = false;
}

bool TemporaryName::LinkUnnamed(int fd, int dir_fd, const char* name) {
  if (::linkat(fd, "", dir_fd, name, AT_EMPTY_PATH) == 0) return true;
  // Without CAP_DAC_READ_SEARCH the empty path is refused; /proc names the file too.
  if (errno != ENOENT) return false;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), dir_fd, name, AT_SYMLINK_FOLLOW) == 0;
}

void TemporaryName::Arm() {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kTempRandomLetters];
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    const auto seed = static_cast<unsigned>(::time(nullptr)) * 31u +
                      static_cast<unsigned>(::getpid()) + 977u * ++fallback_count_;
    for (std::size_t i = 0; i < sizeof random; ++i) {
      random[i] = static_cast<unsigned char>(seed >> (5 * i));
    }
  }
  char name[sizeof g_temp_name];
  int at = std::snprintf(name, sizeof name, "%.*s%ld-", static_cast<int>(kTempPrefix.size()),
                         kTempPrefix.data(), static_cast<long>(::getpid()));
  for (unsigned char byte : random) name[at++] = kLetters[byte % (sizeof kLetters - 1)];
  name[at] = '\0';
  std::memcpy(g_temp_name, name, sizeof name);
  g_temp_dir_fd = dir_fd_;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_temp_named = 1;
  armed_ = true;
}

void RemoveStaleCopies(int dir_fd) {
  UniqueFd fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.ok()) return;
  const UniqueDir dir(::fdopendir(fd.get()));
  if (!dir) return;
  fd.Release();  // the stream closes it
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(kTempPrefix)) continue;
    const std::string_view rest = name.substr(kTempPrefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 ||
        rest.size() - dash - 1 != kTempRandomLetters ||
        !std::all_of(rest.begin(), rest.begin() + static_cast<long>(dash),
                     [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const long pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      (void)::unlinkat(dir_fd, entry->d_name, 0);
    }
  }
}

void RemoveNamedTemporary() {
  if (g_temp_named) (void)::unlinkat(g_temp_dir_fd, g_temp_name, 0);
}

}  // namespace host
