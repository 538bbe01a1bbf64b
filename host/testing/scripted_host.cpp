#include "host/testing/scripted_host.h"

#include <algorithm>
#include <cmath>

#include "host/cp437.h"

namespace host {
namespace {
constexpr double kDay_s = 86400.0;

// Columns count from 1, and a span is cut at the right edge: on 80 columns, column 75 with a count
// of 10 gives six cells.
std::string CellsText(const Screen& screen, int row, int col, int count) {
  std::string bytes;
  for (int c = col; c < col + count && c <= kColumns; ++c) {
    bytes += static_cast<char>(screen.At(row, c).ch);
  }
  return Cp437ToUtf8(bytes);
}

}  // namespace

ScriptedHost::ScriptedHost(std::string drive_dir, double start_time_of_day_s)
    : start_tod_s_(start_time_of_day_s), files_(std::move(drive_dir)) {}

void ScriptedHost::AddKey(double at_s, Key key) {
  keys_.push_back({at_s, key});
  // The sort must be stable: AddText gives all its bytes one time, and they have to come out in
  // the order they were added.
  std::stable_sort(keys_.begin(), keys_.end(),
                   [](const ScheduledKey& a, const ScheduledKey& b) { return a.at_s < b.at_s; });
}

void ScriptedHost::AddText(double at_s, std::string_view text) {
  for (char c : text) AddKey(at_s, Key::Byte(c));
}

void ScriptedHost::AddPaste(double at_s, std::string_view text) {
  for (char byte : text) AddKey(at_s, Key::Pasted(byte));
  AddKey(at_s, Key::PasteEnd());
}

void ScriptedHost::CheckIdle() {
  if (keys_.empty() && now_s_ - last_key_s_ > idle_limit_s_) throw ScriptExhausted{};
}

void ScriptedHost::Present(const Screen& screen, bool urgent) {
  shown_ = screen;
  ++presents_;
  // With a limit of 3, the fourth frame replaces slot 0 and frame_next_ becomes 1, so Frames reads
  // slots 1, 2, 0. A limit of 0 logs nothing.
  if (frames_.size() < frame_limit_) {
    frames_.push_back({now_s_, urgent, screen});
  } else if (frame_limit_ > 0) {
    frames_[frame_next_] = {now_s_, urgent, screen};
    frame_next_ = (frame_next_ + 1) % frame_limit_;
  }
  if (on_present) on_present(*this);
  if (urgent && on_wait) on_wait(*this);
}

void ScriptedHost::RecordFrames(std::size_t limit) {
  frames_.clear();
  // Room for the whole ring keeps frames from moving as it fills, so pointers from Frames stay
  // valid until the next RecordFrames, though a full ring overwrites what they point at.
  frames_.reserve(limit);
  frame_next_ = 0;
  frame_limit_ = limit;
}

std::vector<const Frame*> ScriptedHost::Frames() const {
  std::vector<const Frame*> ordered;
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    ordered.push_back(&frames_[(frame_next_ + i) % frames_.size()]);
  }
  return ordered;
}

bool ScriptedHost::Sleep(double deadline_s, bool wake_on_key) {
  if (wake_on_key && KeyDue()) return true;
  double until = deadline_s;
  if (wake_on_key && !keys_.empty()) until = std::min(until, keys_.front().at_s);
  // Without wake_on_key a pending key does not help: an endless deadline still throws.
  if (until >= kForever) throw ScriptExhausted{};  // it would sleep for ever
  // A deadline already past leaves the clock where it is.
  now_s_ = std::max(now_s_, until);
  CheckIdle();
  // This can be true without wake_on_key too, when a key fell due during the sleep.
  return KeyDue();
}

Key ScriptedHost::TakeKey() {
  if (!KeyDue()) return {};
  const Key key = keys_.front().key;
  keys_.pop_front();
  last_key_s_ = now_s_;
  return key;
}

double ScriptedHost::LocalTimeOfDay() {
  double tod = start_tod_s_ + now_s_;
  for (const auto& [at_s, by_s] : tod_shifts_) {
    if (now_s_ >= at_s) tod += by_s;
  }
  // fmod keeps the sign of its input: a sum of -3500 stays -3500, and adding a day gives 82900.
  tod = std::fmod(tod, kDay_s);
  return tod < 0 ? tod + kDay_s : tod;
}

void ScriptedHost::StartTone(int freq_hz, double duration_s) {
  tones_.push_back({freq_hz, now_s_, duration_s});
}

void ScriptedHost::RingBell() { bells_.push_back(now_s_); }

FileStatus ScriptedHost::OpenByteMode(std::string_view dos_path) {
  // Latched at open: the open can still succeed and writes are refused later. Changing
  // force_read_only affects the next open, not this handle.
  read_only_handle_ = force_read_only;
  return files_.OpenByteMode(dos_path);
}

FileStatus ScriptedHost::OpenWriteTest(std::string_view dos_path) {
  if (force_read_only) return FileStatus::kAccessDenied;
  return files_.OpenWriteTest(dos_path);
}

FileStatus ScriptedHost::ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) {
  ++reads;
  return files_.ReadAt(offset, count, bytes);
}

FileStatus ScriptedHost::WriteAt(std::int64_t offset, std::string_view bytes) {
  if (read_only_handle_) return FileStatus::kAccessDenied;
  if (fail_write_after >= 0 && writes >= fail_write_after) return write_failure;
  if (on_write) on_write(offset, bytes);
  ++writes;
  const FileStatus status = files_.WriteAt(offset, bytes);
  if (holding_ && held_ == 0 && end_signal_after_writes >= 0 && writes >= end_signal_after_writes) {
    held_ = end_signal;
  }
  return status;
}

CommandResult ScriptedHost::Logged(const std::vector<std::string>& words,
                                   const std::function<CommandResult()>& run) {
  commands.push_back(words);
  if (before_command) before_command(words);
  CommandResult result = run();
  if (after_command) after_command(words, result);
  return result;
}

CommandResult ScriptedHost::StageBackup(std::string_view source, std::string_view backup,
                                        std::string_view previous) {
  return Logged({"COPY", std::string(source), std::string(backup)},
                [&] { return files_.StageBackup(source, backup, previous); });
}

CommandResult ScriptedHost::RestoreInPlace(std::string_view backup, std::string_view destination,
                                           const RestoreChecks& checks) {
  return Logged({"COPY", std::string(backup), std::string(destination)},
                [&] { return files_.RestoreInPlace(backup, destination, checks); });
}

CommandResult ScriptedHost::RunCommand(const std::vector<std::string>& words) {
  return Logged(words, [&] { return files_.RunCommand(words); });
}

Registers ScriptedHost::Interrupt(int number, const Registers& in) {
  interrupt_inputs.push_back(in);
  return bios ? bios(number, in) : in;
}

bool ScriptedHost::SetDisplayMode(DisplayMode mode) {
  // A refused mode stays out of mode_switches.
  if (mode == DisplayMode::kHerculesGraphics && !hercules_available) return false;
  mode_switches.push_back(mode);
  return true;
}

std::string ScriptedHost::Text(int row, int col, int count) const {
  return CellsText(shown_, row, col, count);
}

std::string ScriptedHost::FrameText(const Frame& frame, int row, int col, int count) {
  return CellsText(frame.screen, row, col, count);
}

std::string ScriptedHost::TextRow(int row) const { return Text(row, 1, kColumns); }

std::vector<std::uint8_t> ScriptedHost::AttrRow(int row, int col, int count) const {
  std::vector<std::uint8_t> attrs;
  for (int c = col; c < col + count && c <= kColumns; ++c) attrs.push_back(shown_.At(row, c).attr);
  return attrs;
}

std::string ScriptedHost::ScreenText() const {
  std::string all;
  for (int r = 1; r <= kRows; ++r) all += TextRow(r) + "\n";
  return all;
}

}  // namespace host
