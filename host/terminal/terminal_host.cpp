#include "host/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/clocks.h"
#include "host/cp437.h"
#include "host/end_signals.h"
#include "host/message.h"
#include "host/terminal/screen_diff.h"
#include "host/terminal/terminfo.h"

namespace host {
namespace {

// How long an urgent frame, and the last frame of all, may wait for the terminal.
constexpr double kUrgentWait_s = 2.0;
// Output beyond this is dropped and the screen drawn whole once the terminal reads again.
constexpr std::size_t kMaxPendingBytes = 256 * 1024;

// What the signal handlers need; they may only use async-signal-safe calls. The descriptor
// is a copy of the one the host owns, which is closed only after the handlers are gone.
int g_tty_fd = -1;
termios g_saved_termios;
termios g_raw_termios;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;
// Set while the terminal takes nothing, so that ending the run does not wait for it again.
volatile sig_atomic_t g_stalled = 0;
// The terminal's own strings, set before the first signal handler is installed.
const TerminalOutput* g_output = nullptr;
// The signals whose handlers only raise a flag. They are blocked from the look at the
// flags to the wait, which lets them in, so that one can never land between the two. Only
// there: blocked all the time they made each of CHANGE's writes dearer (README, Performance).
sigset_t FlagSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGTSTP);
  return set;
}

// Writes to the terminal for at most `timeout_ms`, so that a terminal that reads nothing
// cannot hold the program. Async-signal-safe.
void WriteRaw(const char* data, std::size_t size, int timeout_ms) {
  const double end = MonotonicNow() + timeout_ms / 1000.0;
  while (size > 0) {
    ssize_t n = ::write(g_tty_fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int left_ms = static_cast<int>((end - MonotonicNow()) * 1000);
      if (errno != EAGAIN || left_ms <= 0) return;
      pollfd p{g_tty_fd, POLLOUT, 0};
      (void)::poll(&p, 1, left_ms);  // however it ends, the write and the clock tell
      continue;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void RestoreTerminal() {
  WriteRaw(g_output->restore.data(), g_output->restore.size(),
           g_stalled ? 0 : static_cast<int>(kUrgentWait_s * 1000));
  // Best effort: this runs on the way out, often in a signal handler, with nowhere to report
  // a terminal that has gone or refuses.
  (void)::tcsetattr(g_tty_fd, TCSANOW, &g_saved_termios);
}

void OnSuspend(int) {
  const int saved_errno = errno;
  RestoreTerminal();
  RaiseWithDefaultAction(SIGTSTP);
  // Continued: take the terminal back and have everything drawn again.
  InstallHandler(SIGTSTP, OnSuspend);
  // A handler has nowhere to report a terminal that refuses; the run goes on, and the next
  // resume or the end sets the terminal again.
  (void)::tcsetattr(g_tty_fd, TCSANOW, &g_raw_termios);
  WriteRaw(g_output->start.data(), g_output->start.size(), static_cast<int>(kUrgentWait_s * 1000));
  g_resumed = 1;
  errno = saved_errno;
}

void OnResize(int) { g_resized = 1; }

}  // namespace

std::unique_ptr<TerminalHost> TerminalHost::Open(std::string& error) {
  UniqueFd fd(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd.ok() || !::isatty(fd.get())) {
    error = "no terminal to run in (/dev/tty cannot be opened)";
    return nullptr;
  }
  if (::tcgetattr(fd.get(), &g_saved_termios) != 0) {
    error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
    return nullptr;
  }
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    error = "cannot tell the current directory";
    return nullptr;
  }
  // Refused before a byte goes out: such a terminal would show the escape codes as text.
  TerminalInfo terminal = ReadTerminfo(fd.get());
  if (!terminal.can_move_cursor) {
    error = "the terminal type '" + Quotable(terminal.name) +
            "' cannot move the cursor; a full-screen terminal is needed";
    return nullptr;
  }
  // Output never blocks: a terminal that reads slowly costs frames, not work. The flag is
  // on this host's own opening of the terminal, so the shell's is never changed.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    error = std::string("cannot set the terminal to non-blocking output: ") + std::strerror(errno);
    return nullptr;
  }
  g_raw_termios = g_saved_termios;
  g_raw_termios.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  g_raw_termios.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  g_raw_termios.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  g_raw_termios.c_cflag |= CS8;
  g_raw_termios.c_cc[VMIN] = 0;
  g_raw_termios.c_cc[VTIME] = 0;
  if (::tcsetattr(fd.get(), TCSANOW, &g_raw_termios) != 0) {
    error = std::string("cannot set the terminal to raw mode: ") + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TerminalHost>(new TerminalHost(std::move(fd), cwd, std::move(terminal)));
}

TerminalHost::TerminalHost(UniqueFd tty_fd, std::string cwd, TerminalInfo terminal)
    : fd_(std::move(tty_fd)),
      color_mode_(ChooseColorMode(terminal.colors, std::getenv("NO_COLOR"))),
      output_(std::move(terminal.strings), color_mode_, terminal.utf8),
      files_(std::move(cwd)) {
  output_.start += terminal.paste_on;
  output_.restore.insert(0, terminal.paste_off);
  g_tty_fd = fd_.get();
  g_output = &output_;
  decoder_ = KeyDecoder(std::move(terminal.keys), KeyDecoder::EscDelayFrom(std::getenv("ESCDELAY")),
                        terminal.utf8);

  InstallEndSignals(RestoreTerminal);
  InstallHandler(SIGTSTP, OnSuspend);
  InstallHandler(SIGWINCH, OnResize);

  out_ = output_.start;
  WriteSome();
  CheckSize();
}

TerminalHost::~TerminalHost() {
  Restore();
  player_.reset();
}

void TerminalHost::Restore() {
  if (restored_) return;
  restored_ = true;
  Draw(false);  // the last screen, whatever ended the run
  Flush(stalled_ ? 0 : MonotonicNow() + kUrgentWait_s);
  DefaultEndSignals();
  for (int sig : {SIGTSTP, SIGWINCH}) ::signal(sig, SIG_DFL);
  RestoreTerminal();
  // The flag is on this host's own opening of the terminal, which nothing else shares: if it
  // cannot be cleared, no one else's output is left non-blocking.
  const int flags = ::fcntl(fd_.get(), F_GETFL);
  if (flags >= 0) (void)::fcntl(fd_.get(), F_SETFL, flags & ~O_NONBLOCK);
}

bool TerminalHost::WriteSome() {
  while (!out_.empty()) {
    const ssize_t n = ::write(fd_.get(), out_.data(), out_.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) out_.clear();  // the terminal has gone; the hang-up ends the run
      return out_.empty();
    }
    stalled_ = false;
    g_stalled = 0;
    out_.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

void TerminalHost::Flush(double deadline_s) {
  while (!WriteSome()) {
    const double left_s = deadline_s - MonotonicNow();
    if (left_s <= 0) {
      stalled_ = true;
      g_stalled = 1;
      return;
    }
    pollfd p{fd_.get(), POLLOUT, 0};
    const timespec timeout = ToTimespec(left_s);
    (void)::ppoll(&p, 1, &timeout, nullptr);  // however it ends, the write and the clock tell
  }
}

void TerminalHost::CheckSize() {
  winsize size{};
  if (::ioctl(fd_.get(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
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
  const std::string message =
      WrapWords("zuncolor needs a terminal of at least 80 x 25; this one is " +
                    std::to_string(cols_) + " x " + std::to_string(rows_) + ".",
                cols_);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= message.size();) {
    std::size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    lines.push_back(std::string_view(message).substr(at, end - at));
    at = end + 1;
  }
  // Each line centred, the lines around the middle row; what does not fit below is left off.
  const int count = static_cast<int>(lines.size());
  int row = std::max(1, (rows_ + 1) / 2 - (count - 1) / 2);
  out_ += output_.clear + output_.hide_cursor;
  for (const std::string_view line : lines) {
    if (row > rows_) break;
    const int col = std::max(1, (cols_ - static_cast<int>(line.size())) / 2 + 1);
    out_ += FormatCursorMove(output_.cup, row++, col);
    out_ += line;
  }
  shown_valid_ = false;
}

void TerminalHost::Draw(bool full) {
  pacer_.Drawn();
  if (full) shown_size_ = {0, 0};
  if (latest_ == nullptr) return;
  if (TooSmall()) {
    DrawTooSmall();
    return;
  }
  shown_size_ = {0, 0};
  if (out_.size() > kMaxPendingBytes) {
    out_.clear();
    shown_valid_ = false;
  }
  out_ += ScreenDiff(full || !shown_valid_ ? nullptr : &shown_, *latest_, output_);
  shown_ = *latest_;
  shown_valid_ = true;
}

void TerminalHost::Present(const Screen& screen, bool urgent) {
  latest_ = &screen;
  if (urgent) {
    Draw(false);
    // A terminal that took nothing for a whole wait is not waited for again until it reads.
    Flush(stalled_ ? 0 : MonotonicNow() + kUrgentWait_s);
    return;
  }
  if (!pacer_.Due()) return;
  // While the terminal has not taken the last frame this one is dropped; its changes go
  // out with the next frame that is drawn, a period later.
  if (!WriteSome()) {
    pacer_.Dropped();
    return;
  }
  Draw(false);
  WriteSome();
}

bool TerminalHost::HandleSignals() {
  if (!g_resized && !g_resumed) return false;
  g_resized = 0;
  g_resumed = 0;
  CheckSize();
  Draw(true);
  WriteSome();
  return true;
}

void TerminalHost::ReadInput() {
  // Never more bytes than keys may still wait: each key is at least one byte.
  const std::size_t room = kMaxWaitingKeys - std::min(kMaxWaitingKeys, keys_.size());
  if (room == 0) return;
  char buffer[kMaxWaitingKeys];
  const ssize_t n = ::read(fd_.get(), buffer, room);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    ::raise(SIGHUP);  // the terminal has gone
    return;
  }
  if (n < 0) return;
  last_byte_s_ = MonotonicNow();
  std::vector<Key> keys;
  decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), keys);
  Queue(keys);
}

void TerminalHost::Queue(const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    // Keys typed while the terminal is too small are not the program's; the end of a paste
    // that the program has begun to take is, or the next paste would be dropped whole.
    if (TooSmall() && !(key.IsPasteEnd() && paste_open_)) continue;
    if (key.IsPasted()) paste_open_ = !key.IsPasteEnd();
    keys_.push_back(key);
  }
}

void TerminalHost::Pump(double timeout_s) {
  static const sigset_t flag_signals = FlagSignals();
  sigset_t wait_mask;
  // sigprocmask fails only for an unknown `how`; both calls here name a valid one.
  ::sigprocmask(SIG_BLOCK, &flag_signals, &wait_mask);
  // The caller chose the time limit before a resize that came since: it looks again first.
  if (HandleSignals()) timeout_s = 0;
  const bool want_input = keys_.size() < kMaxWaitingKeys;
  const double idle_ms = (MonotonicNow() - last_byte_s_) * 1000.0;
  if (want_input && decoder_.Pending()) {
    const double left_s = decoder_.MsLeft(idle_ms) / 1000.0;
    timeout_s = timeout_s < 0 ? left_s : std::min(timeout_s, left_s);
  }
  pollfd p{fd_.get(), static_cast<short>((want_input ? POLLIN : 0) | (out_.empty() ? 0 : POLLOUT)),
           0};
  const timespec timeout = ToTimespec(std::max(0.0, timeout_s));
  const int ready = ::ppoll(&p, 1, timeout_s < 0 ? nullptr : &timeout, &wait_mask);
  ::sigprocmask(SIG_SETMASK, &wait_mask, nullptr);
  HandleSignals();
  if (ready > 0) {
    if ((p.revents & POLLOUT) != 0) WriteSome();
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      if (want_input) {
        ReadInput();
      } else if ((p.revents & POLLIN) == 0) {
        ::raise(SIGHUP);  // hung up while the key queue is full
      }
    }
  }
  if (want_input && decoder_.Pending()) {
    std::vector<Key> keys;
    decoder_.Settle((MonotonicNow() - last_byte_s_) * 1000.0, keys);
    Queue(keys);
  }
}

bool TerminalHost::Sleep(double deadline_s, bool wake_on_key) {
  for (;;) {
    // While the terminal is too small the program is held: nothing it shows can be seen.
    if (!TooSmall()) {
      if (wake_on_key && !keys_.empty()) return true;
      if (MonotonicNow() >= deadline_s) return !keys_.empty();
    }
    const double left_s = deadline_s >= kForever || TooSmall() ? -1 : deadline_s - MonotonicNow();
    Pump(left_s < 0 ? -1 : std::max(0.0, left_s));
  }
}

Key TerminalHost::TakeKey() {
  Pump(0);
  if (TooSmall() || keys_.empty()) return {};
  const Key key = keys_.front();
  keys_.pop_front();
  // What the last key waiting does shows at once; the pacing is for the frames of the work
  // that follows, and of a flood of keys.
  if (keys_.empty()) pacer_.KeyTaken();
  return key;
}

double TerminalHost::MonotonicSeconds() { return MonotonicNow(); }

double TerminalHost::LocalTimeOfDay() { return LocalTimeNow(); }

void TerminalHost::StartTone(int freq_hz, double duration_s) {
  if (!player_) player_ = std::make_unique<TonePlayer>();
  player_->Play(freq_hz, duration_s);
}

void TerminalHost::RingBell() {
  out_ += '\x07';
  WriteSome();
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

void TerminalHost::HoldEndSignals(bool hold) { host::HoldEndSignals(hold); }

int TerminalHost::HeldEndSignal() { return host::HeldEndSignal(); }

bool TerminalHost::SetDisplayMode(DisplayMode mode) { return mode == DisplayMode::kText80x25; }

}  // namespace host
