// A host for tests: keys at virtual times, a virtual clock that moves only when the program
// sleeps (to the earlier of its deadline and the next key), logs of presented frames and of
// tones and bells with their virtual times, scripted BIOS answers, real files under a
// directory that serves as drive C:, and the last presented screen readable as text.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/files/dos_files.h"

namespace host {

// The script ran out: no key is left and the program would wait for ever.
struct ScriptExhausted {};

struct ToneEvent {
  int freq_hz;
  double start_s;  // virtual seconds since the host was made
  double duration_s;
};

// A presented screen and when: what a terminal could show from that virtual moment on.
// An urgent frame is one the terminal shows for certain; others it may skip.
struct Frame {
  double at_s;
  bool urgent;
  Screen screen;
};

// It is its own DOS services, which add the fault injection and logs below to real files.
class ScriptedHost : public Host, public DosServices {
 public:
  // `drive_dir` must exist. The virtual clock starts at `start_time_of_day_s`.
  explicit ScriptedHost(std::string drive_dir, double start_time_of_day_s = 36000.0);

  // A key at `at_s`, virtual seconds since start.
  void AddKey(double at_s, Key key);
  // Each byte of `text` as a key, all at `at_s`.
  void AddText(double at_s, std::string_view text);
  // `text` pasted at `at_s`: each byte a pasted byte, then the paste end.
  void AddPaste(double at_s, std::string_view text);
  bool KeysLeft() const { return !keys_.empty(); }
  // How long the program may idle after the last key before the script counts as done.
  void SetIdleLimit(double seconds) { idle_limit_s_ = seconds; }

  double Now() const { return now_s_; }
  // From virtual time `at_s` on, the time of day reads `by_s` seconds more (negative: the
  // clock set back, as at the end of summer time). The monotonic clock is not moved.
  void ShiftTimeOfDay(double at_s, double by_s) { tod_shifts_.push_back({at_s, by_s}); }
  const std::vector<ToneEvent>& Tones() const { return tones_; }
  const std::vector<double>& Bells() const { return bells_; }
  int Presents() const { return presents_; }
  // From now on every presented frame is logged, the last `limit` of them kept.
  void RecordFrames(std::size_t limit = 4096);
  // The logged frames, oldest first.
  std::vector<const Frame*> Frames() const;
  // Rows of a frame as UTF-8 text through code page 437.
  static std::string FrameText(const Frame& frame, int row, int col = 1, int count = kColumns);
  // Called with the screen each time the program is about to wait or end.
  std::function<void(const ScriptedHost&)> on_wait;
  // Called with the screen at every present.
  std::function<void(const ScriptedHost&)> on_present;

  // The last presented screen.
  const Screen& Shown() const { return shown_; }
  std::string TextRow(int row) const;                   // UTF-8 through code page 437
  std::string Text(int row, int col, int count) const;  // part of a row, UTF-8
  std::vector<std::uint8_t> AttrRow(int row, int col = 1, int count = kColumns) const;
  std::string ScreenText() const;  // all rows, each ended by '\n'

  // BIOS answers: by default nothing answers (registers come back as given).
  std::function<Registers(int, const Registers&)> bios;
  bool hercules_available = false;
  std::vector<DisplayMode> mode_switches;
  std::vector<Registers> interrupt_inputs;

  // Fault injection on the real file services.
  int fail_write_after = -1;  // writes that succeed before every later one fails
  FileStatus write_failure = FileStatus::kNoSpace;
  bool force_read_only = false;  // byte-mode opens get a read-only file; write tests fail
  // Command words as run; a backup or a restore as the COPY line it stands for.
  std::vector<std::vector<std::string>> commands;
  // Called before each command runs, and after it with its outcome.
  std::function<void(const std::vector<std::string>&)> before_command;
  std::function<void(const std::vector<std::string>&, const CommandResult&)> after_command;
  // Called before each write to the open file, with its 0-based offset.
  std::function<void(std::int64_t, std::string_view)> on_write;
  int writes = 0;
  int reads = 0;
  // An end signal, `end_signal`, comes once this many writes have been made while end
  // signals are held; -1: none comes.
  int end_signal_after_writes = -1;
  int end_signal = 2;  // SIGINT

  void Present(const Screen& screen, bool urgent) override;
  bool Sleep(double deadline_s, bool wake_on_key) override;
  Key TakeKey() override;
  double MonotonicSeconds() override { return now_s_; }
  double LocalTimeOfDay() override;
  void StartTone(int freq_hz, double duration_s) override;
  void RingBell() override;
  DosServices& Dos() override { return *this; }
  void HoldEndSignals(bool hold) override { holding_ = hold; }
  bool EndSignalsHeld() const { return holding_; }
  int HeldEndSignal() override { return held_; }

  FileStatus OpenTest(std::string_view dos_path, std::int64_t& length_bytes) override {
    return files_.OpenTest(dos_path, length_bytes);
  }
  FileStatus OpenByteMode(std::string_view dos_path) override;
  FileStatus OpenForReading(std::string_view dos_path) override {
    read_only_handle_ = true;
    return files_.OpenForReading(dos_path);
  }
  FileStatus OpenWriteTest(std::string_view dos_path) override;
  FileStatus ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) override;
  FileStatus WriteAt(std::int64_t offset, std::string_view bytes) override;
  FileStatus Length(std::int64_t& length_bytes) override { return files_.Length(length_bytes); }
  FileStatus Identify(FileIdentity& identity) override { return files_.Identify(identity); }
  void Close() override { files_.Close(); }
  FileStatus SyncData() override { return files_.SyncData(); }
  FileStatus LockOpenFile() override { return files_.LockOpenFile(); }
  FileStatus Stat(std::string_view dos_path, bool follow_links, FileIdentity& identity) override {
    return files_.Stat(dos_path, follow_links, identity);
  }
  FileStatus LockDrive() override { return files_.LockDrive(); }
  FileStatus CompareFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                          std::size_t chunk_bytes, const ChunkVisitor& visit,
                          FileIdentity& a_identity, FileIdentity& b_identity,
                          std::string& failed_name) override {
    return files_.CompareFiles(dos_a, a_own, dos_b, chunk_bytes, visit, a_identity, b_identity,
                               failed_name);
  }
  FileStatus ReadOrigin(std::string_view dos_name, BackupOrigin& origin) override {
    return files_.ReadOrigin(dos_name, origin);
  }
  CommandResult StageBackup(std::string_view source, std::string_view backup,
                            std::string_view previous) override;
  CommandResult FinishBackup(bool keep) override { return files_.FinishBackup(keep); }
  CommandResult RestoreInPlace(std::string_view backup, std::string_view destination,
                               const RestoreChecks& checks) override;
  CommandResult RunCommand(const std::vector<std::string>& words) override;
  Registers Interrupt(int number, const Registers& in) override;
  bool SetDisplayMode(DisplayMode mode) override;

 private:
  struct ScheduledKey {
    double at_s;
    Key key;
  };
  bool KeyDue() const { return !keys_.empty() && keys_.front().at_s <= now_s_; }
  void CheckIdle();
  // Logs `words` in `commands`, with the hooks around `run`.
  CommandResult Logged(const std::vector<std::string>& words,
                       const std::function<CommandResult()>& run);

  std::deque<ScheduledKey> keys_;
  double start_tod_s_;
  std::vector<std::pair<double, double>> tod_shifts_;  // (from virtual time, seconds added)
  double now_s_ = 0.0;
  double last_key_s_ = 0.0;
  double idle_limit_s_ = 120.0;
  std::vector<ToneEvent> tones_;
  std::vector<Frame> frames_;  // a ring once full; frame_next_ is the oldest
  std::size_t frame_next_ = 0;
  std::size_t frame_limit_ = 0;
  std::vector<double> bells_;
  Screen shown_;
  int presents_ = 0;
  bool read_only_handle_ = false;
  bool holding_ = false;
  int held_ = 0;
  DosFiles files_;
};

}  // namespace host
