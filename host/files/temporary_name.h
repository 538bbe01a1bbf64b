// The name a new file has while it is not yet in place, where it must have one: unique,
// registered for the signal handlers that end the program, and telling which run made it,
// so that a later run can remove what a killed one left.
#pragma once

namespace host {

// A name for the new file beside the destination, ".zuncolor-copy-PID-XXXXXX". It is
// registered before the name exists and removed, unless it was renamed away, when this goes
// out of scope. One exists at a time.
class TemporaryName {
 public:
  explicit TemporaryName(int dir_fd) : dir_fd_(dir_fd) {}
  ~TemporaryName();
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  // Gives the unnamed file `fd` a fresh name. False, with errno set, when it cannot.
  bool Link(int fd);
  // Creates a new empty file under a fresh name, where unnamed files cannot be made; -1
  // with errno set when it cannot.
  int Create();
  bool armed() const { return armed_; }
  const char* name() const;
  // The name has been renamed away.
  void Disarm();

  // Names the unnamed file `fd` as `name` in `dir_fd`. False, with errno set, when it cannot.
  static bool LinkUnnamed(int fd, int dir_fd, const char* name);

 private:
  void Arm();

  int dir_fd_;  // borrowed: the copy's directory, which its owner keeps open longer
  bool armed_ = false;
  unsigned fallback_count_ = 0;
};

// Removes the new files that runs which no longer exist left in `dir_fd` under a temporary
// name: a copy cut short by SIGKILL, where unnamed files cannot be made. Only for a caller
// that holds the drive's lock.
void RemoveStaleCopies(int dir_fd);

// Removes the temporary file that a copy has named and not yet renamed, if there is one.
// Async-signal-safe: for the handlers of signals that end the program.
void RemoveNamedTemporary();

}  // namespace host
