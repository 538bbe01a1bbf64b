// The host for real use: the controlling terminal as the DOS screen and keyboard, ALSA as
// the speaker, the current directory as drive C:.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "host/audio.h"
#include "host/color_map.h"
#include "host/dos_machine.h"
#include "host/key_decoder.h"
#include "host/terminfo.h"

namespace host {

class TerminalHost : public DosMachine {
 public:
  // Takes over /dev/tty (raw mode, Ctrl-C still ends the program). Null, with `error` set,
  // when there is no terminal or its terminfo entry cannot move the cursor (TERM=dumb); a
  // terminal that terminfo does not know counts as ANSI with 8 colours.
  static std::unique_ptr<TerminalHost> Open(std::string& error);
  ~TerminalHost() override;

  // Gives the terminal back as it was, with the last screen left visible and the cursor
  // on the line below it. Safe to call more than once.
  void Restore();

  void Present(const Screen& screen, bool urgent) override;
  std::string PollKey() override;
  std::string WaitKey() override;
  double TimeOfDay() override;
  void WaitUntil(double deadline_s) override;
  void Tone(int freq_hz, double duration_s) override;
  void Bell() override;
  Registers Interrupt(int number, const Registers& in) override;
  bool SetDisplayMode(DisplayMode mode) override;

 private:
  using Clock = std::chrono::steady_clock;
  TerminalHost(int tty_fd, std::string cwd, TerminalInfo terminal);

  // Reads what the terminal sent, waiting at most `timeout_ms` (-1: for ever). Handles
  // resizes and a resume after suspension. False when the wait was cut short by a signal.
  bool Pump(int timeout_ms);
  void CheckSize();
  void Draw(bool full);
  void DrawTooSmall();
  void WriteOut(const std::string& bytes);
  bool TooSmall() const { return rows_ < kRows || cols_ < kColumns; }

  int fd_;
  ColorMode color_mode_ = ColorMode::k16;
  KeyDecoder decoder_;
  Clock::time_point last_byte_;
  int esc_delay_ms_ = 50;
  std::deque<std::string> keys_;
  const Screen* latest_ = nullptr;  // the console's screen, which outlives every frame
  Screen shown_;
  bool shown_valid_ = false;
  Clock::time_point last_frame_;
  int rows_ = 0;
  int cols_ = 0;
  std::pair<int, int> shown_size_{0, 0};  // the size named by the message on the screen
  bool restored_ = false;
  Clock::time_point tones_end_;
  std::unique_ptr<TonePlayer> player_;
};

}  // namespace host
