// The real binary in a pseudo-terminal whose output libvterm reads, as a terminal would.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/kit/terminal.h"
#include "tests/test_support.h"

namespace zuntest {

// What the program sends last on xterm-256color, the terminal type of every session: its
// sgr0 (plain attributes), its cnorm (the cursor shown), the cursor on row 25, a line end.
inline const std::string kXtermRestore = "\x1b(B\x1b[m\x1b[?12l\x1b[?25h\x1b[25;1H\r\n";

// Text the terminal received, cut at its line ends ("\r\n"), each line without its end.
inline std::vector<std::string> TerminalLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    std::size_t end = text.find("\r\n");
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(text.size(), end + 2));
  }
  return lines;
}

// The lines the program wrote after it gave the terminal back (its last kXtermRestore); none
// when it never gave it back.
inline std::vector<std::string> LinesAfterRestore(const std::string& raw) {
  const std::size_t restored = raw.rfind(kXtermRestore);
  if (restored == std::string::npos) return {};
  return TerminalLines(std::string_view(raw).substr(restored + kXtermRestore.size()));
}

// Lines joined by blanks, as one message before it was broken for the terminal.
inline std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : " ") + line;
  return text;
}

class VtSession {
 public:
  // Starts `command` (the editor when empty) in `cwd` on a terminal of `rows` x `cols`.
  VtSession(const std::string& cwd, int rows, int cols,
            std::vector<std::pair<std::string, std::string>> env = {},
            std::vector<std::string> command = {})
      : term_(cwd, rows, cols,
              command.empty() ? std::vector<std::string>{ZUNCOLOR_BINARY} : std::move(command),
              env) {}
  ~VtSession() {
    if (sender_.joinable()) sender_.join();
  }

  void Send(const std::string& bytes) { ASSERT_TRUE(term_.Write(bytes)); }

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
    sender_ = std::thread([fd = term_.master(), all = std::move(bytes)] {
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
    const int slave = ::open(::ptsname(term_.master()), O_WRONLY | O_NONBLOCK | O_NOCTTY);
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
      term_.Pump(20);
    }
    return true;
  }
  bool WaitForText(const std::string& text, double timeout_s = 10) {
    return WaitFor([&] { return ScreenText().find(text) != std::string::npos; }, timeout_s);
  }
  void Settle(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) term_.Pump(10);
  }

  std::string Row(int row) { return term_.Row(row); }
  std::string ScreenText() { return term_.ScreenText(); }
  VTermScreenCell Cell(int row, int col) { return term_.Cell(row, col); }
  static int Index(const VTermColor& color) {
    return VTERM_COLOR_IS_INDEXED(&color) ? color.indexed.idx : -1;
  }

  void Resize(int rows, int cols) { term_.Resize(rows, cols); }

  // The child's wait status, or -1 if it has not ended within `timeout_s`.
  int WaitExit(double timeout_s = 10) {
    int status = -1;
    const bool ended = WaitFor([&] { return term_.TryReap(status); }, timeout_s);
    if (!ended) return -1;
    Settle(0.1);
    return status;
  }
  // From the title to the menu, answering the sound question with `sound`; the bar stands on
  // LOAD FILE (its name cells on blue) when it returns.
  void ToMenu(const std::string& sound = "n") {
    ASSERT_TRUE(WaitForText("(version 2.6)", 20)) << ScreenText();
    Send(" ");
    ASSERT_TRUE(WaitForText("Sound on? (Y/N) :")) << ScreenText();
    Send(sound + "\r");
    ASSERT_TRUE(WaitForText("RECORDS 1 TO 1")) << ScreenText();
    ASSERT_TRUE(WaitFor([&] { return Index(Cell(9, 15).bg) == 4; })) << ScreenText();
  }
  // Sends `keys`, then waits up to `limit_s` for the program to end without reading what it
  // writes (a terminal that reads nothing stays so); the seconds it took, `limit_s` or more
  // when it did not end.
  double SendAndTimeExit(const std::string& keys, double limit_s) {
    const auto sent = std::chrono::steady_clock::now();
    Send(keys);
    const auto since = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    };
    int status = 0;
    while (::waitpid(pid(), &status, WNOHANG) != pid() && since() < limit_s) ::usleep(10000);
    return since();
  }
  pid_t pid() const { return term_.pid(); }
  // Closes the terminal's master side, as when the terminal window goes away.
  void Hangup() { term_.Hangup(); }
  const std::string& raw() const { return term_.raw(); }

 private:
  Terminal term_;
  std::thread sender_;
};

}  // namespace zuntest
