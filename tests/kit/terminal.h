// A program in a pseudo-terminal whose output libvterm reads, as a terminal would; every read
// of the output is kept with the time it came, so that "when was X drawn" is the arrival of
// the bytes that drew it. Used by the tests' sessions and by the benchmark.
#pragma once

#include <sys/types.h>
#include <vterm.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuntest {

class Terminal {
 public:
  using Clock = std::chrono::steady_clock;

  // One read of the output.
  struct Arrival {
    Clock::time_point at;  // just after the read returned
    std::size_t end;       // output bytes so far, those of this read included
  };

  // Starts `command` (argv[0] looked up in PATH when it has no slash) in `cwd` on a terminal
  // of `rows` x `cols`, as xterm-256color in a UTF-8 locale, with `env` set on top; pid() is
  // negative when the terminal could not be made.
  Terminal(const std::string& cwd, int rows, int cols, std::vector<std::string> command,
           const std::vector<std::pair<std::string, std::string>>& env = {});
  // Kills the program unless it has been reaped.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  pid_t pid() const { return pid_; }
  // The master side, or -1 after Hangup.
  int master() const { return master_; }
  // Taken just before the program was started.
  Clock::time_point start() const { return start_; }

  // At most this many bytes a read (8192 unless set).
  void SetReadBytes(std::size_t bytes) { read_bytes_ = bytes; }

  // Writes all of `bytes` as typed keys; false when the terminal did not take them whole.
  bool Write(std::string_view bytes);

  // One read of what is there, fed to the screen; false when nothing came within
  // `timeout_ms` (after Hangup, it only sleeps that long).
  bool Pump(int timeout_ms);

  // Everything the program wrote, and when each read of it came.
  const std::string& raw() const { return raw_; }
  const std::vector<Arrival>& arrivals() const { return arrivals_; }
  // The read that brought output byte `byte` (0-based); it must have come.
  Arrival ArrivalOf(std::size_t byte) const;

  // Row `row` (1-based) as UTF-8 text, a blank cell a space.
  std::string Row(int row) const;
  // Every row, each ended by a line end.
  std::string ScreenText() const;
  // The cell at `row`, `col` (1-based).
  VTermScreenCell Cell(int row, int col) const;

  // Gives the screen and the program's terminal a new size.
  void Resize(int rows, int cols);

  // Whether the program has ended, without waiting; its wait status in `status` when it has.
  bool TryReap(int& status);
  // Waits for the program's end; its wait status.
  int Reap();

  // Closes the master side, as when the terminal window goes away.
  void Hangup();

 private:
  int rows_, cols_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  Clock::time_point start_;
  std::size_t read_bytes_ = 8192;
  std::vector<char> buffer_;
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  std::string raw_;
  std::vector<Arrival> arrivals_;
};

}  // namespace zuntest
