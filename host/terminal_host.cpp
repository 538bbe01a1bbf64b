#include "host/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/cp437.h"
#include "host/terminfo.h"

namespace host {
namespace {

constexpr auto kFramePeriod = std::chrono::milliseconds(33);

// What the signal handlers need; they may only use async-signal-safe calls.
int g_tty_fd = -1;
termios g_saved_termios;
termios g_raw_termios;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
constexpr char kRestoreSequence[] = "\x1b[0m\x1b[?25h\x1b[25;1H\r\n";
constexpr char kHideCursor[] = "\x1b[?25l";

void WriteRaw(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(g_tty_fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{g_tty_fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
        continue;
      }
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void RestoreTerminal() {
  WriteRaw(kRestoreSequence, sizeof kRestoreSequence - 1);
  ::tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
}

void OnEndSignal(int sig) {
  RemoveNamedTemporary();  // a copy cut short leaves no file behind
  RestoreTerminal();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void OnSuspend(int) {
  const int saved_errno = errno;
  RestoreTerminal();
  ::signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGTSTP);
  // Continued: take the terminal back and have everything drawn again.
  struct sigaction action {};
  action.sa_handler = OnSuspend;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTSTP, &action, nullptr);
  ::tcsetattr(g_tty_fd, TCSANOW, &g_raw_termios);
  WriteRaw(kHideCursor, sizeof kHideCursor - 1);
  g_resumed = 1;
  errno = saved_errno;
}

void OnResize(int) { g_resized = 1; }

void Install(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

std::string CursorTo(int row, int col) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
}

}  // namespace

std::unique_ptr<TerminalHost> TerminalHost::Open(std::string& error) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 || !::isatty(fd)) {
    error = "no terminal to run in (/dev/tty cannot be opened)";
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  if (::tcgetattr(fd, &g_saved_termios) != 0) {
    error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    error = "cannot tell the current directory";
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TerminalHost>(new TerminalHost(fd, cwd));
}

TerminalHost::TerminalHost(int tty_fd, std::string cwd)
    : DosMachine(std::move(cwd)), fd_(tty_fd) {
  g_tty_fd = fd_;
  std::vector<std::pair<std::string, std::string>> extra;
  const int colors = ReadTerminfo(fd_, extra);
  color_mode_ = ChooseColorMode(colors, std::getenv("NO_COLOR"));
  decoder_ = KeyDecoder(std::move(extra));
  if (const char* delay = std::getenv("ESCDELAY"); delay != nullptr && delay[0] != '\0') {
    esc_delay_ms_ = std::max(0, std::atoi(delay));
  }

  g_raw_termios = g_saved_termios;
  g_raw_termios.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                                                  IGNCR | ICRNL | IXON);
  g_raw_termios.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  g_raw_termios.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  g_raw_termios.c_cflag |= CS8;
  g_raw_termios.c_cc[VMIN] = 0;
  g_raw_termios.c_cc[VTIME] = 0;
  ::tcsetattr(fd_, TCSANOW, &g_raw_termios);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);

  Install(SIGINT, OnEndSignal);
  Install(SIGTERM, OnEndSignal);
  Install(SIGHUP, OnEndSignal);
  Install(SIGQUIT, OnEndSignal);
  Install(SIGTSTP, OnSuspend);
  Install(SIGWINCH, OnResize);
  // A full disk or a file size limit must come back as a failed write, not end the run.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);

  WriteOut(kHideCursor);
  CheckSize();
  last_frame_ = Clock::now() - kFramePeriod;
  tones_end_ = Clock::now();
}

TerminalHost::~TerminalHost() {
  Restore();
  player_.reset();
  ::close(fd_);
}

void TerminalHost::Restore() {
  if (restored_) return;
  restored_ = true;
  Draw(false);  // the last screen, whatever ended the run
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGWINCH}) ::signal(sig, SIG_DFL);
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  RestoreTerminal();
}

void TerminalHost::WriteOut(const std::string& bytes) { WriteRaw(bytes.data(), bytes.size()); }

void TerminalHost::CheckSize() {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    cols_ = size.ws_col;
  } else {
    rows_ = kRows;
    cols_ = kColumns;
  }
}

void TerminalHost::DrawTooSmall() {
  if (shown_size_ == std::make_pair(rows_, cols_)) return;  // already on the screen
  shown_size_ = {rows_, cols_};
  const std::string message = "zuncolor needs a terminal of at least 80 x 25; this one is " +
                              std::to_string(cols_) + " x " + std::to_string(rows_) + ".";
  const int row = std::max(1, (rows_ + 1) / 2);
  const int col = std::max(1, (cols_ - static_cast<int>(message.size())) / 2 + 1);
  WriteOut("\x1b[0m\x1b[?25l\x1b[H\x1b[2J" + CursorTo(row, col) + message);
  shown_valid_ = false;
}

void TerminalHost::Draw(bool full) {
  last_frame_ = Clock::now();
  if (full) shown_size_ = {0, 0};
  if (latest_ == nullptr) return;
  const Screen& wanted = *latest_;
  if (TooSmall()) {
    DrawTooSmall();
    return;
  }
  std::string out;
  shown_size_ = {0, 0};
  if (full || !shown_valid_) out += "\x1b[0m\x1b[H\x1b[2J";
  const bool all = full || !shown_valid_;
  int at_row = -1;
  int at_col = -1;
  int current_attr = -1;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = wanted.At(r, c);
      if (!all && cell == shown_.At(r, c)) continue;
      if (r != at_row || c != at_col) out += CursorTo(r, c);
      if (cell.attr != current_attr) {
        out += SgrFor(cell.attr, color_mode_);
        current_attr = cell.attr;
      }
      AppendUtf8(cell.ch == 0 ? U' ' : Cp437Table()[cell.ch], out);
      at_row = r;
      at_col = c + 1;
    }
  }
  if (all || wanted.cursor_visible != shown_.cursor_visible ||
      (wanted.cursor_visible && (wanted.cursor_row != shown_.cursor_row ||
                                  wanted.cursor_col != shown_.cursor_col))) {
    out += wanted.cursor_visible
               ? CursorTo(wanted.cursor_row, wanted.cursor_col) + "\x1b[?25h"
               : std::string(kHideCursor);
  }
  if (!out.empty()) WriteOut(out);
  shown_ = wanted;
  shown_valid_ = true;
}

void TerminalHost::Present(const Screen& screen, bool urgent) {
  latest_ = &screen;
  if (!urgent && Clock::now() - last_frame_ < kFramePeriod) return;
  Draw(false);
}

bool TerminalHost::Pump(int timeout_ms) {
  if (decoder_.Pending()) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                              last_byte_);
    const int left = std::max<int>(0, esc_delay_ms_ - static_cast<int>(waited.count()));
    timeout_ms = timeout_ms < 0 ? left : std::min(timeout_ms, left);
  }
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeout_ms);
  bool interrupted = false;
  if (ready < 0 && errno == EINTR) interrupted = true;
  if (g_resized || g_resumed) {
    g_resized = 0;
    g_resumed = 0;
    CheckSize();
    Draw(true);
  }
  std::vector<std::string> keys;
  if (ready > 0) {
    char buffer[4096];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      ::raise(SIGHUP);  // the terminal has gone
    } else if (n > 0) {
      last_byte_ = Clock::now();
      decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), false, keys);
    }
  } else if (decoder_.Pending() && Clock::now() - last_byte_ >=
                                       std::chrono::milliseconds(esc_delay_ms_)) {
    decoder_.Feed({}, true, keys);
  }
  // Keys typed while the terminal is too small are not the program's.
  if (!TooSmall()) keys_.insert(keys_.end(), keys.begin(), keys.end());
  return !interrupted;
}

std::string TerminalHost::PollKey() {
  Pump(0);
  if (TooSmall() || keys_.empty()) return {};
  std::string key = keys_.front();
  keys_.pop_front();
  return key;
}

std::string TerminalHost::WaitKey() {
  for (;;) {
    if (!TooSmall() && !keys_.empty()) {
      std::string key = keys_.front();
      keys_.pop_front();
      return key;
    }
    Pump(-1);
  }
}

double TerminalHost::TimeOfDay() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec +
         static_cast<double>(now.tv_nsec) / 1e9;
}

void TerminalHost::WaitUntil(double deadline_s) {
  const double target = std::ceil(deadline_s * 100.0 - 1e-6) / 100.0;
  double delta = target - TimeOfDay();
  if (delta > 43200.0) delta -= 86400.0;
  if (delta < -43200.0) delta += 86400.0;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(std::max(0.0, delta)));
  for (;;) {
    const auto now = Clock::now();
    if (now >= end && !TooSmall()) return;
    const int wait_ms =
        now >= end ? -1
                   : static_cast<int>(
                         std::chrono::ceil<std::chrono::milliseconds>(end - now).count());
    Pump(wait_ms);
  }
}

void TerminalHost::Tone(int freq_hz, double duration_s) {
  const auto now = Clock::now();
  if (tones_end_ > now) std::this_thread::sleep_until(tones_end_);
  const auto start = std::max(now, tones_end_);
  tones_end_ = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(duration_s));
  if (!player_) player_ = std::make_unique<TonePlayer>();
  player_->Play(freq_hz, duration_s);
}

void TerminalHost::Bell() {
  if (tones_end_ > Clock::now()) std::this_thread::sleep_until(tones_end_);
  WriteOut("\x07");
}

Registers TerminalHost::Interrupt(int number, const Registers& in) {
  Registers out = in;
  // The display combination code: a colour VGA, or a monochrome one without colours.
  if (number == 0x10 && in.ax == 0x1A00) {
    out.ax = 0x001A;
    out.bx = color_mode_ == ColorMode::kMono ? 0x0007 : 0x0008;
  }
  return out;
}

bool TerminalHost::SetDisplayMode(DisplayMode mode) { return mode == DisplayMode::kText80x25; }

}  // namespace host
