/*
 * Runs a program on a pseudo-terminal and keeps a libvterm screen of what it printed. Nothing
 * advances by itself: each successful Pump does one read, adds the bytes to raw_, notes the time
 * in arrivals_ and feeds the same bytes to vt_, so Row, ScreenText and Cell show the screen as of
 * the last Pump. TryReap and Reap set reaped_, after which the destructor leaves the pid alone, as
 * the system may have given it to another process.
 */
#include "tests/kit/terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "host/cp437.h"

namespace zuntest {

Terminal::Terminal(const std::string& cwd, int rows, int cols, std::vector<std::string> command,
                   const std::vector<std::pair<std::string, std::string>>& env)
    : rows_(rows), cols_(cols) {
  std::vector<char*> argv;
  // The pointers lead into `command`, taken by value so that its words are writable and live
  // through the fork.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  start_ = Clock::now();
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(120);
    ::setenv("TERM", "xterm-256color", 1);
    ::unsetenv("NO_COLOR");
    // A UTF-8 locale, whatever the caller's, unless `env` names another.
    ::setenv("LANG", "C.UTF-8", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_CTYPE");
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

Terminal::~Terminal() {
  // The test for a positive pid matters: after a failed forkpty it is -1, and kill(-1) signals
  // every process the caller may reach.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
  vterm_free(vt_);
}

bool Terminal::Write(std::string_view bytes) {
  return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool Terminal::Pump(int timeout_ms) {
  if (master_ < 0) {
    ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, timeout_ms) <= 0) return false;
  buffer_.resize(read_bytes_);
  const ssize_t n = ::read(master_, buffer_.data(), buffer_.size());
  // On Linux the master reads EIO once no process has the terminal open, so the program's end also
  // comes out as false.
  if (n <= 0) return false;
  const Clock::time_point now = Clock::now();
  raw_.append(buffer_.data(), static_cast<std::size_t>(n));
  // raw_ has already grown, so reads of 10 and 5 bytes get the ends 10 and 15.
  arrivals_.push_back({now, raw_.size()});
  vterm_input_write(vt_, buffer_.data(), static_cast<std::size_t>(n));
  return true;
}

Terminal::Arrival Terminal::ArrivalOf(std::size_t byte) const {
  // Finds the first read whose end lies past `byte`: with ends 10 and 15, byte 9 belongs to the
  // first and byte 10 to the second. A byte not yet read would dereference end().
  return *std::upper_bound(arrivals_.begin(), arrivals_.end(), byte,
                           [](std::size_t b, const Arrival& a) { return b < a.end; });
}

std::string Terminal::Row(int row) const {
  std::string text;
  for (int col = 0; col < cols_; ++col) {
    VTermScreenCell cell;
    // libvterm counts rows and columns from 0, callers count rows from 1.
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
    host::AppendUtf8(cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]), text);
  }
  return text;
}

std::string Terminal::ScreenText() const {
  std::string all;
  for (int r = 1; r <= rows_; ++r) all += Row(r) + "\n";
  return all;
}

VTermScreenCell Terminal::Cell(int row, int col) const {
  VTermScreenCell cell;
  vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
  return cell;
}

void Terminal::Resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  // Both sides need the size: libvterm lays out by its own, while the ioctl below changes the
  // program's and makes the kernel send SIGWINCH to the foreground process group.
  vterm_set_size(vt_, rows, cols);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(master_, TIOCSWINSZ, &size);
}

bool Terminal::TryReap(int& status) {
  if (reaped_ || ::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  reaped_ = true;
  return true;
}

int Terminal::Reap() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  reaped_ = true;
  return status;
}

void Terminal::Hangup() {
  if (master_ >= 0) ::close(master_);
  // With -1 here, Pump only sleeps and the destructor does not close the descriptor again.
  master_ = -1;
}

}  // namespace zuntest
