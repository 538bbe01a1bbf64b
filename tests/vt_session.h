// The real binary in a pseudo-terminal whose output libvterm reads, as a terminal would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/cp437.h"
#include "tests/test_support.h"

namespace zuntest {

// What the program sends last on xterm-256color, the terminal type of every session: its
// sgr0 (plain attributes), its cnorm (the cursor shown), the cursor on row 25, a line end.
inline const std::string kXtermRestore = "\x1b(B\x1b[m\x1b[?12l\x1b[?25h\x1b[25;1H\r\n";

class VtSession {
 public:
  // Starts `command` (the editor when empty) in `cwd` on a terminal of `rows` x `cols`.
  VtSession(const std::string& cwd, int rows, int cols,
            std::vector<std::pair<std::string, std::string>> env = {},
            std::vector<std::string> command = {})
      : rows_(rows), cols_(cols) {
    if (command.empty()) command.push_back(ZUNCOLOR_BINARY);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(120);
      ::setenv("TERM", "xterm-256color", 1);
      ::unsetenv("NO_COLOR");
      // A UTF-8 locale, whatever the test's, unless the test names another.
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
  ~VtSession() {
    if (sender_.joinable()) sender_.join();
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    vterm_free(vt_);
  }

  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // LOAD FILE with the path the field shows, then WHO TO CHANGE with "*", from the menu.
  void LoadAndChooseAll() {
    Send("l");
    ASSERT_TRUE(WaitForText("ENTER FULL PATHNAME"));
    Send("\r");
    ASSERT_TRUE(WaitForText("user records.", 30)) << ScreenText();
    Send("w");
    ASSERT_TRUE(WaitForText("INPUT RANGE TO CHANGE"));
    Send("*\r");
    ASSERT_TRUE(WaitForText("CHANGING RECORDS 1 TO"));
  }

  // Writes `bytes` from another thread, so that the test goes on reading meanwhile.
  void SendInBackground(std::string bytes) {
    sender_ = std::thread([fd = master_, all = std::move(bytes)] {
      std::size_t done = 0;
      while (done < all.size()) {
        const ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    });
  }

  // Fills the terminal's output buffer from outside, so that the program's writes find no
  // room until the test reads again. Returns the bytes written (NULs, which show nothing).
  std::size_t FillOutput() {
    const int slave = ::open(::ptsname(master_), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (slave < 0) return 0;
    const std::string zeros(4096, '\0');
    std::size_t total = 0;
    // Smaller and smaller writes, down to one byte, until not even that fits. The kernel
    // moves bytes on between the terminal's buffers in the background, freeing room after
    // a write has been refused (a busy machine showed it), so the filling is done again
    // after a pause until a whole round fits nothing.
    for (int round = 0; round < 100; ++round) {
      std::size_t added = 0;
      for (std::size_t chunk = zeros.size(); chunk > 0; chunk /= 2) {
        for (;;) {
          const ssize_t n = ::write(slave, zeros.data(), chunk);
          if (n <= 0) break;
          added += static_cast<std::size_t>(n);
        }
      }
      total += added;
      if (round > 0 && added == 0) break;
      ::usleep(20000);
    }
    ::close(slave);
    return total;
  }

  // Reads what the program writes until `done` holds or `timeout_s` passes.
  bool WaitFor(const std::function<bool()>& done, double timeout_s = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump(20);
    }
    return true;
  }
  bool WaitForText(const std::string& text, double timeout_s = 10) {
    return WaitFor([&] { return ScreenText().find(text) != std::string::npos; }, timeout_s);
  }
  void Settle(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) Pump(10);
  }

  std::string Row(int row) {
    std::string text;
    for (int col = 0; col < cols_; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen_, VTermPos{row - 1, col}, &cell);
      host::AppendUtf8(cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]), text);
    }
    return text;
  }
  std::string ScreenText() {
    std::string all;
    for (int r = 1; r <= rows_; ++r) all += Row(r) + "\n";
    return all;
  }
  VTermScreenCell Cell(int row, int col) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  static int Index(const VTermColor& color) {
    return VTERM_COLOR_IS_INDEXED(&color) ? color.indexed.idx : -1;
  }

  void Resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }

  // The child's wait status, or -1 if it has not ended within `timeout_s`.
  int WaitExit(double timeout_s = 10) {
    int status = -1;
    const bool ended =
        WaitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_s);
    if (!ended) return -1;
    exited_ = true;
    Settle(0.1);
    return status;
  }
  pid_t pid() const { return pid_; }
  // Closes the terminal's master side, as when the terminal window goes away.
  void Hangup() {
    ::close(master_);
    master_ = -1;
  }
  const std::string& raw() const { return raw_; }

 private:
  void Pump(int timeout_ms) {
    if (master_ < 0) {
      ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
      return;
    }
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buffer[8192];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    raw_.append(buffer, static_cast<std::size_t>(n));
    vterm_input_write(vt_, buffer, static_cast<std::size_t>(n));
  }

  int rows_, cols_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string raw_;
  std::thread sender_;
};

}  // namespace zuntest
