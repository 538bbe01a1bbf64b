// The host for real use: the controlling terminal as the DOS screen and keyboard, ALSA as
// the speaker, the current directory as drive C:.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/files/dos_files.h"
#include "host/sound/audio.h"
#include "host/terminal/color_map.h"
#include "host/terminal/frame_pacer.h"
#include "host/terminal/key_decoder.h"
#include "host/terminal/screen_diff.h"
#include "host/terminal/terminfo.h"
#include "host/unique_fd.h"

namespace host {

class TerminalHost : public Host {
 public:
  // Keys taken from the terminal and not yet read by the program; the rest wait in the
  // terminal, so that a flood of keys never piles up here.
  static constexpr std::size_t kMaxWaitingKeys = 16;

  // Takes over /dev/tty (raw mode, Ctrl-C still ends the program). Null, with `error` set,
  // when there is no terminal or its terminfo entry cannot move the cursor (TERM=dumb); a
  // terminal that terminfo does not know counts as ANSI with 8 colours.
  static std::unique_ptr<TerminalHost> Open(std::string& error);
  ~TerminalHost() override;

  // Gives the terminal back as it was, with the last screen left visible and the cursor
  // on the line below it. A terminal that takes nothing is given about 2 s. Safe to call
  // more than once.
  void Restore();

  void Present(const Screen& screen, bool urgent) override;
  bool Sleep(double deadline_s, bool wake_on_key) override;
  Key TakeKey() override;
  double MonotonicSeconds() override;
  double LocalTimeOfDay() override;
  void StartTone(int freq_hz, double duration_s) override;
  void RingBell() override;
  Registers Interrupt(int number, const Registers& in) override;
  bool SetDisplayMode(DisplayMode mode) override;
  DosServices& Dos() override { return files_; }
  void HoldEndSignals(bool hold) override;
  int HeldEndSignal() override;

 private:
  TerminalHost(UniqueFd tty_fd, std::string cwd, TerminalInfo terminal);

  // One round of input and output: waits at most `timeout_s` (negative: until something
  // happens) for input, for the terminal to take pending output, or for a signal.
  void Pump(double timeout_s);
  void ReadInput();
  // Adds the decoder's keys to those waiting.
  void Queue(const std::vector<Key>& keys);
  // Answers a resize or a resume since the last look; true when there was one.
  bool HandleSignals();
  void CheckSize();
  // Composes what the terminal needs to show the latest screen and queues it.
  void Draw(bool full);
  void DrawTooSmall();
  // Writes queued output without waiting; true when nothing is left.
  bool WriteSome();
  // Writes queued output until none is left or the monotonic `deadline_s` passes.
  void Flush(double deadline_s);
  bool TooSmall() const { return rows_ < kRows || cols_ < kColumns; }

  UniqueFd fd_;  // the terminal, opened by this host
  ColorMode color_mode_ = ColorMode::k16;
  TerminalOutput output_;  // the terminal's strings, read once at start
  KeyDecoder decoder_;
  double last_byte_s_ = 0;
  std::deque<Key> keys_;
  const Screen* latest_ = nullptr;  // the console's screen, which outlives every frame
  bool paste_open_ = false;         // a pasted key is queued or taken, its paste's end not yet
  Screen shown_;                    // what the terminal shows once `out_` is written
  bool shown_valid_ = false;
  std::string out_;       // output the terminal has not taken yet
  bool stalled_ = false;  // the terminal took nothing for a whole urgent wait
  FramePacer pacer_;
  int rows_ = 0;
  int cols_ = 0;
  std::pair<int, int> shown_size_{0, 0};  // the size named by the message on the screen
  bool restored_ = false;
  std::unique_ptr<TonePlayer> player_;
  DosFiles files_;
};

}  // namespace host
