// The one way from the program to the machine. The console services of console/ reach the
// screen, keyboard, clock, speaker, files, command interpreter and BIOS only through a Host.
// A host gives the machine's primitives and nothing else: every rule of the old machine
// (its clock, its tones, what a wait does) is the console's.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

// One character cell of the text screen: a code page 437 byte and a PC attribute byte.
struct Cell {
  std::uint8_t ch = 32;
  std::uint8_t attr = 7;
  bool operator==(const Cell&) const = default;
};

// The whole text screen as the program sees it. Rows and columns are 1-based.
struct Screen {
  std::array<Cell, kRows * kColumns> cells{};
  bool cursor_visible = false;
  int cursor_row = 1;
  int cursor_col = 1;

  Cell& At(int row, int col) { return cells[(row - 1) * kColumns + (col - 1)]; }
  const Cell& At(int row, int col) const { return cells[(row - 1) * kColumns + (col - 1)]; }
};

// DOS scan codes of the extended keys the program knows by name.
enum class Scan : std::uint8_t {
  kF1 = 59,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kHome = 71,
  kUp = 72,
  kPgUp = 73,
  kLeft = 75,
  kRight = 77,
  kEnd = 79,
  kDown = 80,
  kPgDn = 81,
  kIns = 82,
  kDel = 83,
};

// One key as the DOS keyboard gives it: a plain byte (13 Enter, 8 Backspace, 27 Esc, 9 Tab,
// typed characters), or an extended key, which DOS reports as byte 0 and then its scan
// code. A default Key is no key at all. A terminal also gives pasted text, which is no key
// of the DOS keyboard: each byte of it comes as a pasted byte, and a paste end follows
// the last.
class Key {
 public:
  constexpr Key() = default;
  // A one-character literal such as "\r" or "w", so that tables of keys read as typed.
  template <std::size_t N>
  requires(N == 2) constexpr Key(const char (&text)[N])
      : Key(Byte(text[0])) {}  // NOLINT: implicit on purpose

  static constexpr Key Byte(char byte) {
    Key key;
    if (byte != '\0') key.kind_ = Kind::kByte;
    key.code_ = static_cast<std::uint8_t>(byte);
    return key;
  }
  // A byte of pasted text, code page 437, line ends as 13.
  static constexpr Key Pasted(char byte) {
    Key key;
    key.kind_ = Kind::kPasted;
    key.code_ = static_cast<std::uint8_t>(byte);
    return key;
  }
  static constexpr Key PasteEnd() {
    Key key;
    key.kind_ = Kind::kPasteEnd;
    return key;
  }
  static constexpr Key Extended(Scan scan) { return ExtendedCode(static_cast<std::uint8_t>(scan)); }
  static constexpr Key ExtendedCode(std::uint8_t scan_code) {
    Key key;
    key.kind_ = Kind::kExtended;
    key.code_ = scan_code;
    return key;
  }
  // The key DOS text stands for: "" none, one byte, or byte 0 and a scan code; any other
  // text is no key.
  static Key FromText(std::string_view text) {
    if (text.size() == 1) return Byte(text[0]);
    if (text.size() == 2 && text[0] == '\0')
      return ExtendedCode(static_cast<std::uint8_t>(text[1]));
    return {};
  }
  // The key as DOS text: "", one byte, or byte 0 and the scan code. Pasted text is no
  // key: "".
  std::string Text() const {
    if (kind_ == Kind::kNone || IsPasted()) return {};
    if (kind_ == Kind::kByte) return std::string(1, static_cast<char>(code_));
    return std::string(1, '\0') + static_cast<char>(code_);
  }

  constexpr bool None() const { return kind_ == Kind::kNone; }
  constexpr bool IsExtended() const { return kind_ == Kind::kExtended; }
  // A pasted byte or the end of a paste.
  constexpr bool IsPasted() const { return kind_ == Kind::kPasted || kind_ == Kind::kPasteEnd; }
  constexpr bool IsPasteEnd() const { return kind_ == Kind::kPasteEnd; }
  constexpr bool Is(Scan scan) const {
    return kind_ == Kind::kExtended && code_ == static_cast<std::uint8_t>(scan);
  }
  constexpr bool IsByte(char byte) const {
    return kind_ == Kind::kByte && code_ == static_cast<std::uint8_t>(byte);
  }
  // The byte of a plain key or a pasted byte; the scan code of an extended key.
  constexpr char AsByte() const { return static_cast<char>(code_); }
  constexpr std::uint8_t ScanCode() const { return code_; }
  constexpr bool operator==(const Key&) const = default;

 private:
  enum class Kind : std::uint8_t { kNone, kByte, kExtended, kPasted, kPasteEnd };
  Kind kind_ = Kind::kNone;
  std::uint8_t code_ = 0;
};

// BIOS register block, in the order AX, BX, CX, DX, BP, SI, DI, flags.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, bp = 0, si = 0, di = 0, flags = 0;
  bool operator==(const Registers&) const = default;
};

enum class DisplayMode { kText80x25, kHerculesGraphics };

enum class FileStatus {
  kOk,
  kNotFound,      // no such file or directory, or a drive that names nothing
  kBadName,       // a name no file can have
  kNotAFile,      // a FIFO, device or socket
  kAccessDenied,  // refused, or a write through a handle opened for reading only
  kNoSpace,       // the disk is full
  kIoError,
  kNotOpen,
  kInUse,  // another run holds the lock
  kIsDirectory,
  kReadOnlyFs,    // the file system is mounted read-only
  kTooManyFiles,  // the process or the system has no file handle left
  // A symbolic link on the way that neither root, the running user nor the owner of what
  // it leads to made
  kUntrustedLink,
};

// Which file a name led to when the program opened it, and its state then.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t length_bytes = 0;
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since the epoch
  // Last change of content or status, which no user can set back.
  std::int64_t ctime_ns = 0;
  // Owner, group and permission bits (07777).
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  // The same file, whatever it holds now.
  bool SameFile(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  bool operator==(const FileIdentity&) const = default;
};

// What UNDO's restore must find, checked on the files as it opens them, before it writes
// anything.
struct RestoreChecks {
  // The backup must be this file, of this length and modification and change time.
  FileIdentity backup;
  // A destination that exists must be this file (device and inode); one that is missing is
  // made anew with this file's owner, group and mode, and the restore is refused before
  // writing when it cannot be.
  FileIdentity destination;
};

// Where a file system keeps no user attributes, the records of the backups of a directory
// live in this file beside them.
inline constexpr char kOriginFile[] = "KORV.ORG";

// Which file a backup was made from, as the backup records it, and when.
struct BackupOrigin {
  std::string host_path;  // absolute, as the host names it
  std::string dos_path;   // as the operator named it, code page 437
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t made_ns = 0;       // nanoseconds since the epoch
  std::int64_t length_bytes = 0;  // of the file then, and so of the backup
  // The backup's own modification time once it was complete: a backup written since by
  // anyone records nothing.
  std::int64_t backup_mtime_ns = 0;
  // The same file: by device and inode, or by its host path.
  bool SameSource(const BackupOrigin& other) const {
    return (device == other.device && inode == other.inode) || host_path == other.host_path;
  }
};

enum class CopyMismatch {
  kNone,
  kSource,       // the backup is not the file RestoreChecks::backup names
  kDestination,  // the destination is not the file RestoreChecks::destination names
  kShortSource,  // reading the source gave fewer bytes than its length
};

// Outcome of a command line. The output is code page 437 text; each byte 10 is a line end.
struct CommandResult {
  bool succeeded = false;
  std::string output;
  // When it failed: the line of the output that says why ("Access denied - KORV.BAK").
  std::string reason;
  CopyMismatch mismatch = CopyMismatch::kNone;
  // A COPY's source as it was read, and the new destination as it was written.
  FileIdentity source;
  FileIdentity written;
  // The copy stopped for an end signal held meanwhile (Host::HoldEndSignals), between two of
  // its chunks; the destination then holds the source's first `done_bytes` bytes in place,
  // or, when it was to be replaced, is as it was.
  bool stopped = false;
  std::int64_t done_bytes = 0;
  // A staged backup: putting it in place moves the old backup, which holds other bytes, to
  // the name for the previous one and drops what that name held.
  bool pushes_out_older = false;
};

// The DOS side of the machine: files, one open at a time, and the command interpreter.
class DosServices {
 public:
  virtual ~DosServices() = default;

  // Files, one open at a time. Paths are DOS paths in code page 437 as the operator types
  // them. OpenTest opens for reading and closes again; it refuses anything but a regular
  // file and gives the length of the file it opened.
  virtual FileStatus OpenTest(std::string_view dos_path, std::int64_t& length_bytes) = 0;
  // Opens an existing file for reading and writing, or for reading only when writing is
  // refused; a write through such a handle then fails as the open for writing did
  // (kAccessDenied, kReadOnlyFs). It never creates a file.
  virtual FileStatus OpenByteMode(std::string_view dos_path) = 0;
  // Opens an existing file for reading only, as the open file: for a command that writes
  // nothing, so that nobody watching the file sees it opened for writing.
  virtual FileStatus OpenForReading(std::string_view dos_path) = 0;
  // Opens an existing regular file for writing and closes it again, writing nothing: whether
  // a CHANGE could write it. Leaves the open file, if any, open.
  virtual FileStatus OpenWriteTest(std::string_view dos_path) = 0;
  // Reads `count` bytes at the 0-based `offset`; bytes past the end read as 0.
  virtual FileStatus ReadAt(std::int64_t offset, std::size_t count, std::string& bytes) = 0;
  // Writes all of `bytes` at the 0-based `offset`.
  virtual FileStatus WriteAt(std::int64_t offset, std::string_view bytes) = 0;
  virtual FileStatus Length(std::int64_t& length_bytes) = 0;
  // Which file is open, with its length and modification time now.
  virtual FileStatus Identify(FileIdentity& identity) = 0;
  // Closes the open file; with none open it does nothing.
  virtual void Close() = 0;
  // Flushes the open file's data (fdatasync): the writes are on the disk when it returns.
  virtual FileStatus SyncData() = 0;
  // Takes an exclusive lock on the open file without waiting; kInUse when another holds it.
  // It ends with the close.
  virtual FileStatus LockOpenFile() = 0;

  // What a path names now: through symbolic links, or the name itself.
  virtual FileStatus Stat(std::string_view dos_path, bool follow_links, FileIdentity& identity) = 0;
  // Takes the exclusive lock of the drive directory, which keeps one run at a time working
  // on its backups, without waiting; kInUse when another run holds it. Once taken it is held
  // until the services end; taking it again does nothing.
  virtual FileStatus LockDrive() = 0;
  // Reads two regular files side by side from their start, `chunk_bytes` of each at a time, and
  // hands every pair of chunks that differ to `visit` with their 0-based offset; a chunk is
  // shorter only at the end of its file, and one file may end first when it was written
  // meanwhile. Stops when `visit` returns false. Files of two lengths are not read. The
  // identities are those of the files as opened. With `a_own`, `a` is the program's own file
  // and a symbolic link in its place is refused. On failure `failed_name` tells which failed.
  using ChunkVisitor =
      std::function<bool(std::int64_t offset, std::string_view a, std::string_view b)>;
  virtual FileStatus CompareFiles(std::string_view dos_a, bool a_own, std::string_view dos_b,
                                  std::size_t chunk_bytes, const ChunkVisitor& visit,
                                  FileIdentity& a_identity, FileIdentity& b_identity,
                                  std::string& failed_name) = 0;

  // What the program's own file `dos_name` records of the file it was made from: kNotFound
  // when there is no such file or it records nothing. A link in its place is refused.
  virtual FileStatus ReadOrigin(std::string_view dos_name, BackupOrigin& origin) = 0;

  // The copies the program makes, one operation per use. Each reports as the command
  // interpreter's COPY of the same source and destination would, and the outcome tells what
  // was read and written. A copy never goes onto its own source, replaces a file only whole
  // or (where said) in place, and on any failure leaves the destination exactly as it was.

  // LOAD's backup: copies `source` to the program's own file `backup` and keeps the complete
  // new file unnamed until FinishBackup. It is the running user's and never more open than the
  // source, and records that it was made from `source` (ReadOrigin). A symbolic link or
  // anything but a regular file in place of `backup` is refused. Kept, an old `backup` whose
  // content differs first takes the name `previous` in its directory, replacing what had that
  // name (CommandResult::pushes_out_older says so beforehand). A backup staged before and not
  // finished is dropped.
  virtual CommandResult StageBackup(std::string_view source, std::string_view backup,
                                    std::string_view previous) = 0;
  // Ends the staged backup: with `keep` its new file is put in place, otherwise dropped and
  // the old backup left as it was. The outcome is that of the whole copy; without a staged
  // backup it fails.
  virtual CommandResult FinishBackup(bool keep) = 0;
  // UNDO's restore: makes `destination` equal to the program's own `backup`, which is never
  // read through a symbolic link, once both are found to be the files `checks` names. A
  // destination of the backup's length is written in place, only where it differs, keeping
  // its inode, links, owner, mode and attributes; otherwise the new file that replaces it takes
  // the old one's owner, group, mode, ACL and extended attributes, and the restore is refused
  // before writing when it cannot. A held end signal stops it between two chunks
  // (CommandResult::stopped).
  virtual CommandResult RestoreInPlace(std::string_view backup, std::string_view destination,
                                       const RestoreChecks& checks) = 0;
  // Runs a command given as its words (never as one string to split), waits for it and
  // hands back its report. COPY source destination replaces the destination whole, keeping
  // its metadata as RestoreInPlace does when it cannot write in place.
  virtual CommandResult RunCommand(const std::vector<std::string>& words) = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Shows `screen`. With `urgent` the host draws it now (the program is about to wait or
  // end) and gives the terminal up to about 2 s to take it; otherwise it may skip the frame
  // (keeping its changes for the next one) to stay near 30 frames a second, or when the
  // terminal cannot take it at once.
  virtual void Present(const Screen& screen, bool urgent) = 0;

  // The one sleep of the program: returns at the monotonic `deadline_s` or, with
  // `wake_on_key`, as soon as a key waits (at once when one already does), whichever comes
  // first. The host reads its input meanwhile. True when a key waits on return. kForever
  // never passes.
  static constexpr double kForever = 1e300;
  virtual bool Sleep(double deadline_s, bool wake_on_key) = 0;
  // A waiting key without waiting; no key when none waits.
  virtual Key TakeKey() = 0;

  // Seconds on a clock that only goes forward, from an arbitrary start.
  virtual double MonotonicSeconds() = 0;
  // Seconds since local midnight, as finely as the machine tells.
  virtual double LocalTimeOfDay() = 0;

  // Starts a tone of `freq_hz` for `duration_s` seconds and returns at once. The caller
  // paces tones: it starts one only once the one before has ended by MonotonicSeconds, so a
  // host needs no queue of its own. A host whose speaker lags (a sound device's buffer) plays
  // a tone that comes while the last still sounds right after it; it never cuts one off.
  virtual void StartTone(int freq_hz, double duration_s) = 0;
  // Sounds the terminal's bell now.
  virtual void RingBell() = 0;

  // Files and the command interpreter.
  virtual DosServices& Dos() = 0;

  // While held, a signal that ends the run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) is only noted,
  // for the program to stop its work between two steps and end the run itself; released,
  // such signals end the run as they come again. A host without signals notes none.
  virtual void HoldEndSignals(bool /*hold*/) {}
  // The first end signal noted while held, which stays noted; 0 when none came.
  virtual int HeldEndSignal() { return 0; }

  // BIOS software interrupt: loads the registers from `in`, raises `number`, returns them.
  virtual Registers Interrupt(int number, const Registers& in) = 0;
  // Switches the display mode; false when the display cannot do it.
  virtual bool SetDisplayMode(DisplayMode mode) = 0;
};

}  // namespace host
