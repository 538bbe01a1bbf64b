// Data safety: the backup, CHANGE, UNDO and COPY lose nothing and write only where they
// should, whatever planted files, other runs, size limits, full disks and signals do. Each
// case runs on a board of its own; afterwards the user file, KORV.BAK, KORV.BA1, a decoy
// beside the user file and a file outside the board must hold what the case says, and no
// other file may be left anywhere in the board.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "app/shell.h"
#include "console/console.h"
#include "tests/test_support.h"
#include "tests/vt_session.h"
#include "tools/userfile_gen.h"
#include "userfile/apply.h"
#include "userfile/loadfile.h"
#include "userfile/range.h"
#include "userfile/undo.h"
#include "userfile/userfile.h"

namespace zuntest {
namespace {

namespace fs = std::filesystem;

std::string Checksum(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (char c : bytes) hash = (hash ^ static_cast<std::uint8_t>(c)) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// What a name holds, in a form that compares and prints briefly.
std::string Holds(const std::string& bytes) {
  return std::to_string(bytes.size()) + " bytes, checksum " + Checksum(bytes);
}
std::string LinksTo(const std::string& target) { return "a link to " + target; }
const std::string kAbsent = "nothing";

std::string Describe(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return kAbsent;
  if (S_ISLNK(st.st_mode)) return LinksTo(fs::read_symlink(path).string());
  if (!S_ISREG(st.st_mode)) return "not a file";
  return Holds(ReadFile(path));
}

std::string Trim(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Sets the soft limit of another process, as a process of its own user, which may do so
// without privileges; the hard limit stays, so the soft one can be raised again.
bool SetSoftLimit(pid_t pid, int resource, rlim_t bytes) {
  struct stat owner;
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &owner) != 0) return false;
  const pid_t helper = ::fork();
  if (helper == 0) {
    if (::setresgid(owner.st_gid, owner.st_gid, owner.st_gid) != 0 ||
        ::setresuid(owner.st_uid, owner.st_uid, owner.st_uid) != 0) {
      ::_exit(1);
    }
    const auto which = static_cast<__rlimit_resource>(resource);
    rlimit limit{};
    if (::prlimit(pid, which, nullptr, &limit) != 0) ::_exit(2);
    limit.rlim_cur = bytes;
    ::_exit(::prlimit(pid, which, &limit, nullptr) == 0 ? 0 : 3);
  }
  int status = -1;
  ::waitpid(helper, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::vector<std::string> kNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                          "--clear-groups"};
const std::string kDelSequence = "\x1b[3~";  // what a terminal sends for Del

// The board every case starts from: a start directory that is drive C: and holds the
// board's ZUN\GFILES\USER.LST with a decoy beside it, and a directory outside it. Open to
// every user, so that the unprivileged cases can use it.
struct Board {
  Board() {
    fs::create_directories(start / "ZUN/GFILES");
    original = tools::MakeUserFile(40, 5);
    decoy = tools::MakeUserFile(6, 6);
    victim = "a file of the system, outside the board\n";
    WriteFile(User(), original);
    WriteFile(Decoy(), decoy);
    WriteFile(Victim(), victim);
    for (const std::string& dir :
         {start.path(), start / "ZUN", start / "ZUN/GFILES", outside.path()}) {
      ::chmod(dir.c_str(), 0777);
    }
    ::chmod(User().c_str(), 0666);
    want_user = Holds(original);
  }
  ~Board() {
    for (const std::string& dir : mounts) ::umount2(dir.c_str(), MNT_DETACH);
  }
  std::string User() const { return start / "ZUN/GFILES/USER.LST"; }
  std::string Decoy() const { return start / "ZUN/GFILES/DECOY.LST"; }
  std::string Drive() const { return drive_rel.empty() ? start.path() : start / drive_rel; }
  std::string Bak() const { return Drive() + "/KORV.BAK"; }
  std::string Ba1() const { return Drive() + "/KORV.BA1"; }
  std::string Victim() const { return outside / "VICTIM"; }

  // The real binary in a terminal, at the menu; `wrapper` goes before it (setpriv, strace).
  std::unique_ptr<VtSession> Start(std::vector<std::string> wrapper = {}) const {
    wrapper.push_back(ZUNCOLOR_BINARY);
    auto vt = std::make_unique<VtSession>(
        Drive(), 25, 80, std::vector<std::pair<std::string, std::string>>{}, wrapper);
    vt->ToMenu("n");
    return vt;
  }

  TempDir start;
  TempDir outside;
  std::string drive_rel;  // the start directory of the binary, below `start`; "" for itself
  std::string original, decoy, victim;
  // What must hold at the end, as Holds, LinksTo or kAbsent; an empty text is not checked.
  std::string want_user, want_bak = kAbsent, want_ba1 = kAbsent;
  std::set<std::string> more_names;  // files the case leaves on purpose, relative to `start`
  std::vector<std::string> mounts;
};

const std::string kLoaded = "(loaded)";

// L, then the path (Enter alone keeps the one shown); the first row once the load is over.
std::string Load(VtSession& vt, const std::string& path = "") {
  vt.Send("l");
  EXPECT_TRUE(vt.WaitForText("ENTER FULL PATHNAME")) << vt.ScreenText();
  if (!path.empty()) {
    std::string keys;
    for (int i = 0; i < 40; ++i) keys += kDelSequence;
    vt.Send(keys + path);
  }
  vt.Send("\r");
  auto done = [&] {
    const std::string row = vt.Row(1);
    return row.starts_with("B/W  Colors =") || row.find("FAILED") != std::string::npos ||
           row.starts_with("INVALID FILE NAME") || row.starts_with("FILE TOO LARGE");
  };
  EXPECT_TRUE(vt.WaitFor(done, 20)) << vt.ScreenText();
  return vt.Row(1).starts_with("B/W  Colors =") ? kLoaded : Trim(vt.Row(1));
}

void ChooseAll(VtSession& vt) {
  vt.Send("w");
  ASSERT_TRUE(vt.WaitForText("INPUT RANGE TO CHANGE")) << vt.ScreenText();
  vt.Send("*\r");
  ASSERT_TRUE(vt.WaitForText("CHANGING RECORDS 1 TO")) << vt.ScreenText();
}

// C; row 20 once CHANGE is over.
std::string Change(VtSession& vt) {
  vt.Send("c");
  auto done = [&] {
    const std::string row = vt.Row(20);
    return row.starts_with("FINISHED") || row.starts_with("CHANGE FAILED");
  };
  EXPECT_TRUE(vt.WaitFor(done, 20)) << vt.ScreenText();
  return Trim(vt.Row(20));
}

// U that must fail for `reason`: rows 20 to 22 once they show it, or after a while.
std::vector<std::string> FailingUndo(VtSession& vt, const std::string& reason) {
  vt.Send("u");
  vt.WaitFor([&] { return vt.Row(20).starts_with("UNDO FAILED") && Trim(vt.Row(21)) == reason; },
             5);
  vt.Settle(0.1);
  return {Trim(vt.Row(20)), Trim(vt.Row(21)), Trim(vt.Row(22))};
}

void Exit(VtSession& vt) {
  vt.Send("e");
  const int status = vt.WaitExit(20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

void ExpectUndoFails(VtSession& vt, const std::string& reason) {
  EXPECT_EQ(FailingUndo(vt, reason),
            (std::vector<std::string>{"UNDO FAILED - USER FILE NOT RESTORED", reason, ""}));
}

// A scripted host on the board's drive, bound to the console, with the state of a new run.
std::unique_ptr<host::ScriptedHost> NewRun(const Board& b) {
  auto machine = std::make_unique<host::ScriptedHost>(b.Drive());
  console::AttachHost(*machine);
  app::ResetState();
  console::SoundOn = 1;
  return machine;
}

void ScriptedLoad(host::ScriptedHost& machine) {
  machine.AddKey(machine.Now(), "\r");
  userfile::LoadFileCommand();
}

void ScriptedChangeAll(host::ScriptedHost& machine) {
  machine.AddText(machine.Now(), "*\r");
  userfile::WhoToChangeCommand();
  userfile::ApplyColors();
}

// 1. KORV.BAK is the program's own file: a link, or anything but a regular file, is
// refused and nothing is written anywhere.
void BackupLinkedOutOfTheBoard(Board& b) {
  ASSERT_EQ(::symlink(b.Victim().c_str(), b.Bak().c_str()), 0);
  auto vt = b.Start();
  EXPECT_EQ(Load(*vt), "BACKUP FAILED - FILE NOT LOADED");
  EXPECT_EQ(Trim(vt->Row(2)), "Access denied - KORV.BAK");
  EXPECT_EQ(Trim(vt->Row(3)), "");
  Exit(*vt);
  b.want_bak = LinksTo(b.Victim());
}

void BackupOntoAnythingButAFile(Board& b) {
  struct Kind {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Kind kinds[] = {
      {"dangling link",
       [](const std::string& p) { ASSERT_EQ(::symlink("NOWHERE", p.c_str()), 0); }},
      {"link to the decoy",
       [&](const std::string& p) { ASSERT_EQ(::symlink(b.Decoy().c_str(), p.c_str()), 0); }},
      {"directory", [](const std::string& p) { fs::create_directory(p); }},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    kind.make(b.Bak());
    const std::string before = Describe(b.Bak());
    auto machine = NewRun(b);
    ScriptedLoad(*machine);
    EXPECT_EQ(Trim(machine->TextRow(1)), "BACKUP FAILED - FILE NOT LOADED");
    EXPECT_EQ(Trim(machine->TextRow(2)), "Access denied - KORV.BAK");
    EXPECT_EQ(userfile::FileLoaded, 0);
    EXPECT_EQ(Describe(b.Bak()), before);
    machine->Close();
    fs::remove(b.Bak());
  }
}

// 2. CHANGE and UNDO act on the file that was loaded, not on whatever the path names now.
void ChangeAndUndoKeepToTheLoadedFile(Board& b) {
  auto vt = b.Start();
  ASSERT_EQ(Load(*vt), kLoaded);
  ChooseAll(*vt);
  const std::string moved = b.start / "ZUN/GFILES/USER.ORG";
  ASSERT_EQ(::rename(b.User().c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink("DECOY.LST", b.User().c_str()), 0);
  EXPECT_EQ(Change(*vt), "CHANGE FAILED AT RECORD # 1");
  EXPECT_EQ(Trim(vt->Row(21)), "USER FILE REPLACED SINCE LOAD - LOAD IT AGAIN");
  ExpectUndoFails(*vt, "USER FILE REPLACED SINCE LOAD - LOAD IT AGAIN");
  EXPECT_EQ(Describe(b.User()), LinksTo("DECOY.LST"));
  EXPECT_EQ(Describe(moved), Holds(b.original));
  // With nothing at the path, UNDO puts the loaded file back there.
  ASSERT_EQ(::unlink(b.User().c_str()), 0);
  vt->Send("u");
  EXPECT_TRUE(vt->WaitFor([&] { return Describe(b.User()) == Holds(b.original); }));
  Exit(*vt);
  b.want_bak = Holds(b.original);
  b.more_names.insert("ZUN/GFILES/USER.ORG");
}

void LinkNamedAtTheLoadIsFollowed(Board& b) {
  ASSERT_EQ(::symlink("ZUN/GFILES/USER.LST", (b.start / "LINK.LST").c_str()), 0);
  auto machine = NewRun(b);
  for (int i = 0; i < 22; ++i) machine->AddKey(0, kDel);
  machine->AddText(0, "LINK.LST");
  ScriptedLoad(*machine);
  ASSERT_EQ(userfile::FileLoaded, 1);
  ScriptedChangeAll(*machine);
  EXPECT_EQ(Trim(machine->TextRow(20)), "FINISHED");
  EXPECT_EQ(Describe(b.User()), Holds(ChangedAll(b.original)));
  userfile::UndoCommand();
  EXPECT_EQ(Trim(machine->TextRow(20)), "");
  EXPECT_EQ(Describe(b.start / "LINK.LST"), LinksTo("ZUN/GFILES/USER.LST"));
  machine->Close();
  b.want_bak = Holds(b.original);
  b.more_names.insert("LINK.LST");
}

// 3. One run at a time works on a start directory's backups; UNDO copies back only the
// backup that this run's LOAD made.
void SecondRunIsRefusedTheBackups(Board& b) {
  fs::create_directories(b.start / "B");
  const std::string other = tools::MakeUserFile(7, 77);
  WriteFile(b.start / "B/USER.LST", other);
  auto first = b.Start();
  ASSERT_EQ(Load(*first), kLoaded);
  ChooseAll(*first);
  ASSERT_EQ(Change(*first), "FINISHED");
  auto second = b.Start();
  EXPECT_EQ(Load(*second, "B\\USER.LST"), "BACKUP FAILED - FILE NOT LOADED");
  EXPECT_EQ(Trim(second->Row(2)), "KORV.BAK IN USE BY ANOTHER RUN");
  Exit(*second);
  first->Send("u");
  EXPECT_TRUE(first->WaitFor([&] { return Describe(b.User()) == Holds(b.original); }));
  Exit(*first);
  // The lock ends with the run that held it.
  auto third = b.Start();
  EXPECT_EQ(Load(*third, "B\\USER.LST"), kLoaded);
  Exit(*third);
  EXPECT_EQ(Describe(b.start / "B/USER.LST"), Holds(other));
  b.want_bak = Holds(other);
  b.want_ba1 = Holds(b.original);
  b.more_names.insert({"B", "B/USER.LST"});
}

void UndoAfterTheBackupWasEmptied(Board& b) {
  auto vt = b.Start();
  ASSERT_EQ(Load(*vt), kLoaded);
  ChooseAll(*vt);
  EXPECT_EQ(Change(*vt), "FINISHED");
  ASSERT_EQ(::truncate(b.Bak().c_str(), 0), 0);
  ExpectUndoFails(*vt, "KORV.BAK CHANGED SINCE LOAD");
  Exit(*vt);
  b.want_user = Holds(ChangedAll(b.original));
  b.want_bak = Holds("");
}

// 4. An UNDO cut short leaves every byte as the backup has it or as it was, and a second
// UNDO finishes it; it writes in place, so a directory that takes no new file is no bar.
void UndoUnderAFileSizeLimit(Board& b) {
  NEEDS("root", "setpriv");
  // The user may write the file but not its directory, so no new file can be made there.
  ::chmod((b.start / "ZUN/GFILES").c_str(), 0755);
  auto vt = b.Start(kNobody);
  ASSERT_EQ(Load(*vt), kLoaded);
  ChooseAll(*vt);
  ASSERT_EQ(Change(*vt), "FINISHED");
  const std::string changed = ChangedAll(b.original);
  ASSERT_TRUE(SetSoftLimit(vt->pid(), RLIMIT_FSIZE, 8192));
  ExpectUndoFails(*vt, "Insufficient disk space");
  const std::string cut = ReadFile(b.User());
  ASSERT_EQ(cut.size(), b.original.size());
  for (std::size_t at = 0; at < cut.size(); ++at) {
    ASSERT_TRUE(cut[at] == b.original[at] || cut[at] == changed[at]) << "byte " << at;
  }
  EXPECT_EQ(cut.compare(0, 8192, b.original, 0, 8192), 0) << "what the limit let through";
  ASSERT_TRUE(SetSoftLimit(vt->pid(), RLIMIT_FSIZE, RLIM_INFINITY));
  vt->Send("u");
  EXPECT_TRUE(vt->WaitFor([&] {
    return Describe(b.User()) == Holds(b.original) && Trim(vt->Row(20)).empty();
  })) << vt->ScreenText();
  Exit(*vt);
  b.want_bak = Holds(b.original);
}

void BackupOntoADiskWithoutInodes(Board& b) {
  NEEDS("root");
  b.drive_rel = "T";
  fs::create_directories(b.Drive());
  if (::mount("tmpfs", b.Drive().c_str(), "tmpfs", 0, "size=64k,nr_inodes=16") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: ";
  }
  b.mounts.push_back(b.Drive());
  ::chmod(b.Drive().c_str(), 0777);
  const std::string old_backup = tools::MakeUserFile(4, 44);
  WriteFile(b.Bak(), old_backup);
  for (int i = 0;; ++i) {
    const std::string name = b.Drive() + "/F" + std::to_string(i);
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd < 0) break;
    ::close(fd);
    b.more_names.insert("T/F" + std::to_string(i));
  }
  // A user file larger than the room left, so that an in-place copy would be cut short.
  const std::string big = tools::MakeUserFile(200, 45);
  WriteFile(b.User(), big);
  auto vt = b.Start();
  EXPECT_EQ(Load(*vt, "..\\ZUN\\GFILES\\USER.LST"), "BACKUP FAILED - FILE NOT LOADED");
  EXPECT_EQ(Trim(vt->Row(2)), "Insufficient disk space");
  Exit(*vt);
  b.more_names.insert("T");
  b.want_user = Holds(big);
  b.want_bak = Holds(old_backup);
}

// 5. UNDO replaces the user file only where the user may write it.
void UndoOverAReadOnlyUserFile(Board& b) {
  NEEDS("root", "setpriv");
  ::chmod(b.User().c_str(), 0444);
  struct stat before;
  ASSERT_EQ(::stat(b.User().c_str(), &before), 0);
  auto vt = b.Start(kNobody);
  ASSERT_EQ(Load(*vt), kLoaded);
  ChooseAll(*vt);
  EXPECT_EQ(Change(*vt), "CHANGE FAILED AT RECORD # 1");
  // The board itself writes the file meanwhile; UNDO must not take that back.
  std::string now = b.original;
  now[3] = 'Z';
  {
    std::fstream out(b.User(), std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(3);
    out.put('Z');
  }
  ExpectUndoFails(*vt, "Access denied - C:\\ZUN\\GFILES\\USER.LST");
  Exit(*vt);
  struct stat after;
  ASSERT_EQ(::stat(b.User().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_mode & 07777, 0444u);
  b.want_user = Holds(now);
  b.want_bak = Holds(b.original);
}

// 6. No temporary file stays behind, whatever ends the run in the middle of a copy.
struct SignalCase {
  int sig;
  std::vector<std::string> strace;  // how the copy is held up
  bool during_undo;
  bool without_unnamed_files;  // run where unnamed files cannot be made
  bool named_at_signal;        // whether the new file has a name when the signal comes
  // A KORV.BAK of the same content but not of the program's mode is there before: the new
  // one must take its name by a rename, the one step that names it first.
  bool same_backup_present = false;
};

// The temporary files in `dir`.
std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".zuncolor-copy-")) names.push_back(name);
  }
  return names;
}

void SignalInTheMiddleOfACopy(Board& b, const SignalCase& c) {
  NEEDS("strace");
  std::vector<std::string> wrapper = {"strace", "-f", "-o", "/dev/null"};
  wrapper.insert(wrapper.end(), c.strace.begin(), c.strace.end());
  if (c.without_unnamed_files) wrapper.push_back(NO_TMPFILE_BINARY);
  if (c.same_backup_present) {
    WriteFile(b.Bak(), b.original);
    ::chmod(b.Bak().c_str(), 0600);
    b.want_bak = Holds(b.original);
  }
  auto vt = b.Start(wrapper);
  if (c.during_undo) {
    ASSERT_EQ(Load(*vt), kLoaded);
    ChooseAll(*vt);
    ASSERT_EQ(Change(*vt), "FINISHED");
    vt->Send("u");
  } else {
    vt->Send("l");
    ASSERT_TRUE(vt->WaitForText("ENTER FULL PATHNAME"));
    vt->Send("\r");
    ASSERT_TRUE(vt->WaitForText("Backing up")) << vt->ScreenText();
  }
  const std::string where = c.during_undo ? b.start / "ZUN/GFILES" : b.Drive();
  if (c.named_at_signal) {
    EXPECT_TRUE(vt->WaitFor([&] { return Temporaries(where).size() == 1; }, 5));
  } else {
    vt->Settle(0.6);
    EXPECT_EQ(Temporaries(where).size(), 0u) << "the new file has a name before it is whole";
  }
  const pid_t tracee = FirstChild(vt->pid());
  ASSERT_GT(tracee, 0);
  ::kill(tracee, c.sig);
  const int status = vt->WaitExit(20);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << status;
  if (c.during_undo) {
    // Written in place before the flush that the signal cut short.
    b.want_user = Holds(b.original);
    b.want_bak = Holds(b.original);
  }
}

const std::vector<std::string> kSlowFirstFsync = {"-e", "trace=fsync", "-e",
                                                  "inject=fsync:delay_enter=1500000:when=1"};
const std::vector<std::string> kSlowUndoFsync = {"-e", "trace=fdatasync", "-e",
                                                 "inject=fdatasync:delay_enter=1500000:when=1"};
const std::vector<std::string> kSlowNaming = {"-e", "trace=linkat", "-e",
                                              "inject=linkat:delay_exit=1500000"};

void SigtermWhileTheBackupIsFlushed(Board& b) {
  SignalInTheMiddleOfACopy(b, {SIGTERM, kSlowFirstFsync, false, false, false});
}
void SigkillWhileTheBackupIsFlushed(Board& b) {
  SignalInTheMiddleOfACopy(b, {SIGKILL, kSlowFirstFsync, false, false, false});
}
void SighupWhileUndoIsFlushed(Board& b) {
  SignalInTheMiddleOfACopy(b, {SIGHUP, kSlowUndoFsync, true, false, false});
}
void SigintJustAfterTheNewFileIsNamed(Board& b) {
  SignalInTheMiddleOfACopy(b, {SIGINT, kSlowNaming, false, false, true, true});
}
void SigtermWhileANamedNewFileIsFlushed(Board& b) {
  SignalInTheMiddleOfACopy(b, {SIGTERM, kSlowFirstFsync, false, true, true});
}

// After a load: CHANGE of every record, then UNDO, which must put the original back.
void ChangeAllThenUndo(Board& b, VtSession& vt) {
  ChooseAll(vt);
  ASSERT_EQ(Change(vt), "FINISHED");
  vt.Send("u");
  EXPECT_TRUE(vt.WaitFor([&] { return Describe(b.User()) == Holds(b.original); }));
  Exit(vt);
  b.want_bak = Holds(b.original);
}

// Where unnamed files cannot be made, the new file is named from the start and all the
// rest still holds.
void CopiesWithoutUnnamedFiles(Board& b) {
  auto vt = b.Start({NO_TMPFILE_BINARY});
  ASSERT_EQ(Load(*vt), kLoaded);
  ChangeAllThenUndo(b, *vt);
}

void MemoryRunsOutDuringTheBackup(Board& b) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit cannot leave room for AddressSanitizer's shadow";
#endif
  auto vt = b.Start();
  const std::string status = ReadFile("/proc/" + std::to_string(vt->pid()) + "/status");
  const std::size_t at = status.find("VmSize:");
  ASSERT_NE(at, std::string::npos);
  const rlim_t size_kib = std::strtoull(status.c_str() + at + 7, nullptr, 10);
  // A little room for the prompt's own needs, none for a copy buffer.
  ASSERT_TRUE(SetSoftLimit(vt->pid(), RLIMIT_AS, (size_kib + 16) * 1024));
  EXPECT_EQ(Load(*vt), "BACKUP FAILED - FILE NOT LOADED");
  EXPECT_EQ(Trim(vt->Row(2)), "Insufficient memory");
  ASSERT_TRUE(SetSoftLimit(vt->pid(), RLIMIT_AS, RLIM_INFINITY));
  EXPECT_EQ(Load(*vt), kLoaded);
  Exit(*vt);
  b.want_bak = Holds(b.original);
}

// KORV.BAK is replaced whatever its mode, even one that no one may read.
void BackupReplacedWhateverItsMode(Board& b) {
  NEEDS("root", "setpriv");
  const std::string old_backup = tools::MakeUserFile(2, 22);
  WriteFile(b.Bak(), old_backup);
  ::chmod(b.Bak().c_str(), 0);
  auto vt = b.Start(kNobody);
  EXPECT_EQ(Load(*vt), kLoaded);
  Exit(*vt);
  b.want_bak = Holds(b.original);
  b.want_ba1 = Holds(old_backup);
}

// 7. A LOAD keeps the backup it replaces as KORV.BA1 when the two differ.
void LoadKeepsTheOlderBackupAsBa1(Board& b) {
  WriteFile(b.Ba1(), "an older KORV.BA1");
  {
    auto machine = NewRun(b);
    ScriptedLoad(*machine);
    ASSERT_EQ(userfile::FileLoaded, 1);
    EXPECT_EQ(Describe(b.Ba1()), Holds("an older KORV.BA1"));  // there was no KORV.BAK
    ScriptedChangeAll(*machine);
    machine->Close();
  }
  const std::string changed = ChangedAll(b.original);
  for (int run = 2; run <= 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto machine = NewRun(b);
    ScriptedLoad(*machine);
    ASSERT_EQ(userfile::FileLoaded, 1);
    // The second load of the same bytes keeps KORV.BA1 as the first left it.
    EXPECT_EQ(Describe(b.Bak()), Holds(changed));
    EXPECT_EQ(Describe(b.Ba1()), Holds(b.original));
    userfile::UndoCommand();
    EXPECT_EQ(Describe(b.User()), Holds(changed));
    machine->Close();
  }
  b.want_user = Holds(changed);
  b.want_bak = Holds(changed);
  b.want_ba1 = Holds(b.original);
}

// A load may not drop the only copy of another file: after the board and then a wrong file
// were changed, KORV.BA1 alone holds the board before its change, and a reload of the board
// is refused with the way on.
void ReloadThatWouldDropTheOnlyCopyIsRefused(Board& b) {
  const std::string wrong = tools::MakeUserFile(3, 77);
  WriteFile(b.start / "WRONG.LST", wrong);
  b.more_names.insert("WRONG.LST");
  for (const std::string& path :
       {std::string(userfile::kDefaultUserPath), std::string("WRONG.LST")}) {
    auto machine = NewRun(b);
    userfile::UserPath = path;
    ScriptedLoad(*machine);
    ASSERT_EQ(userfile::FileLoaded, 1) << path;
    ScriptedChangeAll(*machine);
    machine->Close();
  }
  auto machine = NewRun(b);
  ScriptedLoad(*machine);
  EXPECT_EQ(userfile::FileLoaded, 0);
  EXPECT_EQ(Trim(machine->TextRow(1)), "BACKUP FAILED - FILE NOT LOADED");
  EXPECT_EQ(Trim(machine->TextRow(2)),
            "KORV.BA1 IS THE ONLY COPY OF C:\\ZUN\\GFILES\\USER.LST BEFORE ITS CHANGE");
  EXPECT_EQ(Trim(machine->TextRow(3)), "UNDO IT OR MOVE KORV.BA1 AWAY");
  machine->Close();
  EXPECT_EQ(Describe(b.start / "WRONG.LST"), Holds(ChangedAll(wrong)));
  b.want_user = Holds(ChangedAll(b.original));
  b.want_bak = Holds(wrong);
  b.want_ba1 = Holds(b.original);
}

void EveryMomentOneNameHoldsTheOldBackup(Board& b) {
  NEEDS("strace");
  const std::string old_backup = tools::MakeUserFile(3, 33);
  WriteFile(b.Bak(), old_backup);
  auto vt = b.Start({"strace", "-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2",
                     "-e", "inject=rename,renameat,renameat2:delay_enter=300000"});
  vt->Send("l");
  ASSERT_TRUE(vt->WaitForText("ENTER FULL PATHNAME"));
  vt->Send("\r");
  int looks = 0, lost = 0;
  vt->WaitFor(
      [&] {
        ++looks;
        if (ReadFile(b.Bak()) != old_backup && ReadFile(b.Ba1()) != old_backup) ++lost;
        return vt->Row(1).starts_with("B/W  Colors =");
      },
      20);
  EXPECT_EQ(lost, 0) << "of " << looks << " looks\n" << vt->ScreenText();
  Exit(*vt);
  b.want_bak = Holds(b.original);
  b.want_ba1 = Holds(old_backup);
}

// 8. A file shrunk during CHANGE does not grow back past a few records.
void FileShrunkDuringChange(Board& b) {
  NEEDS("strace");
  const std::string original = tools::MakeUserFile(2000, 8);
  WriteFile(b.User(), original);
  // Every write the program makes, with the moment it began.
  TempDir logs;
  const std::string log = logs / "writes";
  auto vt = b.Start({"strace", "-f", "-ttt", "-o", log, "-e", "trace=pwrite64", "-e",
                     "inject=pwrite64:delay_enter=1000"});
  ASSERT_EQ(Load(*vt), kLoaded);
  ChooseAll(*vt);
  vt->Send("c");
  ASSERT_TRUE(vt->WaitFor([&] {
    const std::string row = vt->Row(20);
    return row.starts_with("Changed Record #") && std::atoi(row.c_str() + 16) >= 150;
  }));
  timespec cut{};
  ::clock_gettime(CLOCK_REALTIME, &cut);
  ASSERT_EQ(::truncate(b.User().c_str(), 585 * 100), 0);
  ASSERT_TRUE(vt->WaitFor(
      [&] {
        const std::string row = vt->Row(20);
        return row.starts_with("FINISHED") || row.starts_with("CHANGE FAILED AT RECORD #");
      },
      20))
      << vt->ScreenText();
  const std::string row = Trim(vt->Row(20));
  ASSERT_TRUE(row.starts_with("CHANGE FAILED AT RECORD #")) << row;
  const int stopped = std::atoi(row.c_str() + 25);
  Exit(*vt);
  // The guarantee: the length is read again every 256 records, so no more than that many
  // writes (and the one under way at the cut) come after it, and none at or past the record
  // it stopped at.
  const double cut_s = static_cast<double>(cut.tv_sec) + static_cast<double>(cut.tv_nsec) / 1e9;
  int after_cut = 0, last_after_cut = -1;
  std::istringstream lines(ReadFile(log));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find(" pwrite64(");
    const std::size_t end = line.rfind(") = ");
    if (call == std::string::npos || end == std::string::npos) continue;
    const double at_s = std::atof(line.c_str() + line.find(' ') + 1);
    const long offset = std::atol(line.c_str() + line.rfind(", ", end) + 2);
    if (at_s < cut_s) continue;
    ++after_cut;
    last_after_cut = std::max(last_after_cut, static_cast<int>((offset - 549) / 585));
  }
  constexpr int kGuaranteedRecords = 256;
  EXPECT_LE(after_cut, kGuaranteedRecords + 1) << "stopped at " << stopped;
  EXPECT_LT(last_after_cut, stopped);
  const std::string now = ReadFile(b.User());
  // No record at or past the one it stopped at was written.
  EXPECT_LE(now.size(), 585u * static_cast<unsigned>(stopped)) << "stopped at " << stopped;
  ASSERT_GE(now.size(), 585u * 100);
  const std::string block = original.substr(549, 20);
  for (std::size_t at = 0; at < 585 * 100; at += 585) {
    EXPECT_EQ(now.compare(at, 549, original, at, 549), 0) << "record " << at / 585;
    EXPECT_EQ(now.compare(at + 569, 16, original, at + 569, 16), 0) << "record " << at / 585;
    const std::string now_block = now.substr(at + 549, 20);
    EXPECT_TRUE(now_block == original.substr(at + 549, 20) || now_block == block) << at / 585;
  }
  b.want_user.clear();
  b.want_bak = Holds(original);
}

// A failed backup or UNDO says why, on the row below its message, and leaves no other text
// of the copy on the screen.
void FailedBackupSaysWhy(Board& b) {
  NEEDS("root", "setpriv");
  ::chmod(b.start.path().c_str(), 0755);
  auto vt = b.Start(kNobody);
  EXPECT_EQ(Load(*vt), "BACKUP FAILED - FILE NOT LOADED");
  EXPECT_EQ(Trim(vt->Row(2)), "Access denied - KORV.BAK");
  EXPECT_EQ(Trim(vt->Row(3)), "");
  Exit(*vt);
}

void FailedUndoSaysWhy(Board& b) {
  // A long path and a cursor far right: the copy's report takes three rows.
  const std::string dir = "ZUN/GFILES/" + std::string(12, 'D');
  fs::create_directories(b.start / dir);
  const std::string path = "C:\\ZUN\\GFILES\\" + std::string(12, 'D') + "\\USER.LST";
  WriteFile(b.start / (dir + "/USER.LST"), b.original);
  auto machine = NewRun(b);
  for (int i = 0; i < 22; ++i) machine->AddKey(0, kDel);
  machine->AddText(0, path);
  ScriptedLoad(*machine);
  ASSERT_EQ(userfile::FileLoaded, 1);
  fs::remove(b.Bak());
  console::Locate(5, 70);
  userfile::UndoCommand();
  EXPECT_EQ(Trim(machine->TextRow(20)), "UNDO FAILED - USER FILE NOT RESTORED");
  EXPECT_EQ(Trim(machine->TextRow(21)), "File not found - KORV.BAK");
  EXPECT_EQ(Trim(machine->TextRow(22)), "");
  machine->Close();
  b.more_names.insert({dir, dir + "/USER.LST"});
}

// 10. Where the kernel cannot copy, or fails part way, the copy reads and writes instead,
// which also tells which side failed.
void BackupAndUndoUnderCopyFaults(Board& b, const std::vector<std::string>& injected,
                                  const std::string& load, const std::string& reason) {
  NEEDS("strace");
  // Three MiB-sized steps of the kernel's copy and a part.
  b.original = tools::MakeUserFile(6000, 23);
  WriteFile(b.User(), b.original);
  b.want_user = Holds(b.original);
  std::vector<std::string> wrapper = {"strace", "-f", "-o", "/dev/null"};
  for (const std::string& inject : injected) wrapper.insert(wrapper.end(), {"-e", inject});
  auto vt = b.Start(wrapper);
  ASSERT_EQ(Load(*vt), load);
  if (load != kLoaded) {
    EXPECT_EQ(Trim(vt->Row(2)), reason);
    Exit(*vt);
    return;
  }
  ChangeAllThenUndo(b, *vt);
}
void KernelCopyRefused(Board& b) {
  BackupAndUndoUnderCopyFaults(b, {"inject=copy_file_range:error=EXDEV"}, kLoaded, "");
}
void KernelCopyFailingPartWay(Board& b) {
  BackupAndUndoUnderCopyFaults(b, {"inject=copy_file_range:error=EIO:when=2+"}, kLoaded, "");
}
void KernelCopyStoppingShort(Board& b) {
  // The kernel's copy finds an end too soon; reading goes on to the real one.
  BackupAndUndoUnderCopyFaults(b, {"inject=copy_file_range:retval=0:when=2"}, kLoaded, "");
}
// The positioned reads that start-up makes (the loader's), which must not fail.
int StartUpReads() {
  TempDir here;
  const std::string log = here / "log";
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execlp("strace", "strace", "-f", "-o", log.c_str(), "-e", "trace=pread64", ZUNCOLOR_BINARY,
             "--version", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string lines = ReadFile(log);
  int count = 0;
  for (std::size_t at = lines.find("pread64("); at != std::string::npos;
       at = lines.find("pread64(", at + 1)) {
    ++count;
  }
  return count;
}
// A source written while the backup is made may have been compared after it was copied;
// the old backup is kept then, whatever the comparison found. Here the old backup differs
// from the source in its first MiB, which is copied, then made the same in the source
// before the comparison reads it.
void SourceWrittenDuringTheBackup(Board& b) {
  NEEDS("strace");
  b.original = tools::MakeUserFile(6000, 23);
  WriteFile(b.User(), b.original);
  std::string old_backup = b.original;
  old_backup.replace(585 + 30, 5, "OLDER");
  WriteFile(b.Bak(), old_backup);
  // The load first compares the old backup with the file, and stops at the first chunk,
  // which differs; the comparison during the copy reads next.
  const std::string slow_compare =
      "inject=pread64:delay_enter=1500000:when=" + std::to_string(StartUpReads() + 3);
  auto vt = b.Start({"strace", "-f", "-o", "/dev/null", "-e", slow_compare});
  vt->Send("l");
  ASSERT_TRUE(vt->WaitForText("ENTER FULL PATHNAME"));
  vt->Send("\r");
  ASSERT_TRUE(vt->WaitForText("Backing up")) << vt->ScreenText();
  vt->Settle(0.5);  // the first MiB is copied; its comparison waits
  const int fd = ::open(b.User().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, old_backup.data() + 585, 585, 585), 585);
  ::close(fd);
  EXPECT_TRUE(vt->WaitFor([&] { return vt->Row(1).starts_with("B/W  Colors ="); }, 10))
      << vt->ScreenText();
  Exit(*vt);
  b.want_user = Holds(old_backup);
  b.want_bak = Holds(b.original);
  b.want_ba1 = Holds(old_backup);
}

void SourceUnreadableDuringTheBackup(Board& b) {
  NEEDS("strace");
  const std::string reads_fail =
      "inject=pread64:error=EIO:when=" + std::to_string(StartUpReads() + 1) + "+";
  BackupAndUndoUnderCopyFaults(b, {"inject=copy_file_range:error=EIO:when=3+", reads_fail},
                               "BACKUP FAILED - FILE NOT LOADED",
                               "Read failure - C:\\ZUN\\GFILES\\USER.LST");
}
void DiskFullDuringTheBackup(Board& b) {
  BackupAndUndoUnderCopyFaults(
      b, {"inject=copy_file_range:error=ENOSPC:when=2+", "inject=pwrite64:error=ENOSPC"},
      "BACKUP FAILED - FILE NOT LOADED", "Insufficient disk space");
}

// 11. UNDO keeps the file as the board knows it: in place when the lengths match, and a
// file of another length replaced whole with what it had, or not at all.

// A POSIX access ACL as the kernel stores it (system.posix_acl_access): a version, then
// (tag, permissions, id) entries in tag order. Written directly, so no tool is needed.
std::string AccessAcl(std::uint32_t user_id) {
  std::string acl;
  auto put = [&acl](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(2, 4);
  const std::uint32_t kUndefined = 0xFFFFFFFF;
  const std::uint32_t entries[][3] = {{0x01, 6, kUndefined},
                                      {0x02, 6, user_id},
                                      {0x04, 6, kUndefined},
                                      {0x10, 6, kUndefined},
                                      {0x20, 0, kUndefined}};
  for (const auto& entry : entries) {
    put(entry[0], 2);
    put(entry[1], 2);
    put(entry[2], 4);
  }
  return acl;
}

std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = ::getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// Gives `path` an ACL that lets user 12345 read and write, and a user.board attribute;
// false where the file system takes neither.
bool SetAttributes(const std::string& path) {
  const std::string acl = AccessAcl(12345);
  return ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0 &&
         ::setxattr(path.c_str(), "user.board", "node 7", 6, 0) == 0;
}

struct Kept {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  ino_t inode;
  std::string acl, board;
  explicit Kept(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    uid = st.st_uid;
    gid = st.st_gid;
    mode = st.st_mode & 07777;
    inode = st.st_ino;
    acl = Attribute(path, "system.posix_acl_access");
    board = Attribute(path, "user.board");
  }
};

void ExpectKept(const Kept& now, const Kept& before) {
  EXPECT_EQ(now.uid, before.uid);
  EXPECT_EQ(now.gid, before.gid);
  EXPECT_EQ(now.mode, before.mode);
  EXPECT_EQ(now.acl, before.acl);
  EXPECT_EQ(now.board, before.board);
}

void UndoByAGroupOperatorKeepsOwnerAndAttributes(Board& b) {
  NEEDS("root", "setpriv");
  // The board's own user and group own the file; the operator is only in its group.
  ASSERT_EQ(::chown(b.User().c_str(), 1000, 1000), 0);
  ::chmod(b.User().c_str(), 0664);
  if (!SetAttributes(b.User())) GTEST_SKIP() << "the file system takes no ACL or user attribute";
  // The operator may not make files beside the user file.
  ::chmod((b.start / "ZUN/GFILES").c_str(), 0755);
  const Kept before(b.User());
  auto vt = b.Start({"setpriv", "--reuid=65534", "--regid=65534", "--groups=1000"});
  ASSERT_EQ(Load(*vt), kLoaded);
  ChangeAllThenUndo(b, *vt);
  const Kept after(b.User());
  ExpectKept(after, before);
  EXPECT_EQ(after.inode, before.inode);
}

void UndoOfAnotherLengthKeepsWhatTheFileHad(Board& b) {
  NEEDS("root");
  ASSERT_EQ(::chown(b.User().c_str(), 1000, 1000), 0);
  ::chmod(b.User().c_str(), 0640);
  SetAttributes(b.User());  // where the file system takes them; kept either way
  const Kept before(b.User());
  auto machine = NewRun(b);
  ScriptedLoad(*machine);
  ASSERT_EQ(userfile::FileLoaded, 1);
  ScriptedChangeAll(*machine);
  // The board adds a user meanwhile: the file is longer than the backup.
  WriteFile(b.User(), ChangedAll(b.original) + tools::MakeUserFile(1, 99));
  userfile::UndoCommand();
  EXPECT_EQ(Trim(machine->TextRow(20)), "");
  EXPECT_EQ(Trim(machine->TextRow(21)), "");
  machine->Close();
  const Kept after(b.User());
  ExpectKept(after, before);
  EXPECT_NE(after.inode, before.inode) << "replaced whole";
  b.want_bak = Holds(b.original);
}

// A load and a CHANGE of every record, after which the board adds a user: the file is
// longer than KORV.BAK. What it holds then.
std::string ChangedThenLengthened(Board& b, VtSession& vt) {
  EXPECT_EQ(Load(vt), kLoaded);
  ChooseAll(vt);
  EXPECT_EQ(Change(vt), "FINISHED");
  const std::string longer = ChangedAll(b.original) + tools::MakeUserFile(1, 99);
  WriteFile(b.User(), longer);
  return longer;
}

void UndoOfAnotherLengthRefusedWithoutTheOwner(Board& b) {
  NEEDS("root", "setpriv");
  auto vt = b.Start(kNobody);
  const std::string longer = ChangedThenLengthened(b, *vt);
  ExpectUndoFails(*vt, "Access denied - cannot keep the owner of USER.LST");
  Exit(*vt);
  EXPECT_EQ(Kept(b.User()).uid, 0u);
  b.want_user = Holds(longer);
  b.want_bak = Holds(b.original);
}

void UndoOfAnotherLengthWhereNoNewFileMayBeMade(Board& b) {
  NEEDS("root", "setpriv");
  ASSERT_EQ(::chown(b.User().c_str(), 65534, 65534), 0);
  ::chmod((b.start / "ZUN/GFILES").c_str(), 0755);
  auto vt = b.Start(kNobody);
  const std::string longer = ChangedThenLengthened(b, *vt);
  // The directory refuses the new file: the reason names it, not the file.
  ExpectUndoFails(*vt, "Access denied - C:\\ZUN\\GFILES");
  Exit(*vt);
  b.want_user = Holds(longer);
  b.want_bak = Holds(b.original);
}

// UNDO knows KORV.BAK by what no one can put back: its change time.
void BackupRewrittenWithItsTimesPutBack(Board& b) {
  auto machine = NewRun(b);
  ScriptedLoad(*machine);
  ASSERT_EQ(userfile::FileLoaded, 1);
  ScriptedChangeAll(*machine);
  struct stat st;
  ASSERT_EQ(::stat(b.Bak().c_str(), &st), 0);
  std::string planted = b.original;
  planted.replace(10, 5, "EVIL!");
  const int fd = ::open(b.Bak().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, planted.data(), planted.size(), 0), static_cast<ssize_t>(planted.size()));
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  userfile::UndoCommand();
  EXPECT_EQ(Trim(machine->TextRow(20)), "UNDO FAILED - USER FILE NOT RESTORED");
  EXPECT_EQ(Trim(machine->TextRow(21)), "KORV.BAK CHANGED SINCE LOAD");
  machine->Close();
  b.want_user = Holds(ChangedAll(b.original));
  b.want_bak = Holds(planted);
}

// 12. Among other users: root follows a link that the board's user planted only to that
// user's own files, and UNDO gives a user file it must make anew what the file had.
constexpr uid_t kBoardUser = 54321;

void LinkPlantedByTheBoardUserIsRefused(Board& b) {
  NEEDS("root");
  for (const std::string& dir : {b.start.path(), b.start / "ZUN", b.start / "ZUN/GFILES"}) {
    ASSERT_EQ(::chown(dir.c_str(), kBoardUser, kBoardUser), 0);
  }
  ::chmod(b.Victim().c_str(), 0600);
  ASSERT_EQ(::unlink(b.User().c_str()), 0);
  ASSERT_EQ(::symlink(b.Victim().c_str(), b.User().c_str()), 0);
  ASSERT_EQ(::lchown(b.User().c_str(), kBoardUser, kBoardUser), 0);
  auto vt = b.Start();
  EXPECT_EQ(Load(*vt), "INVALID FILE NAME");
  EXPECT_EQ(Trim(vt->Row(2)), "Link not owned by the file's owner - C:\\ZUN\\GFILES\\USER.LST");
  Exit(*vt);
  b.want_user = LinksTo(b.Victim());
}

// A link that the board's user puts in place of the loaded file after the load: UNDO names
// it and writes nothing.
void LinkPlantedAfterTheLoadIsNotUndoneThrough(Board& b) {
  NEEDS("root");
  ::chmod(b.Victim().c_str(), 0600);
  auto vt = b.Start();
  ASSERT_EQ(Load(*vt), kLoaded);
  ChooseAll(*vt);
  ASSERT_EQ(Change(*vt), "FINISHED");
  const std::string moved = b.start / "ZUN/GFILES/USER.ORG";
  ASSERT_EQ(::rename(b.User().c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(b.Victim().c_str(), b.User().c_str()), 0);
  ASSERT_EQ(::lchown(b.User().c_str(), kBoardUser, kBoardUser), 0);
  ExpectUndoFails(*vt, "Link not owned by the file's owner - C:\\ZUN\\GFILES\\USER.LST");
  Exit(*vt);
  EXPECT_EQ(Describe(moved), Holds(ChangedAll(b.original)));
  b.want_user = LinksTo(b.Victim());
  b.want_bak = Holds(b.original);
  b.more_names.insert("ZUN/GFILES/USER.ORG");
}

// The board's file, changed in the full-screen program, then removed by the board; what
// UNDO then shows on rows 20 to 22, once it has done.
std::vector<std::string> UndoAfterTheBoardRemovedItsFile(Board& b, VtSession& vt) {
  EXPECT_EQ(Load(vt), kLoaded);
  ChooseAll(vt);
  EXPECT_EQ(Change(vt), "FINISHED");
  EXPECT_EQ(::unlink(b.User().c_str()), 0);
  vt.Send("u");
  vt.WaitFor([&] { return FileExists(b.User()) || vt.Row(20).starts_with("UNDO FAILED"); }, 5);
  vt.Settle(0.1);
  return {Trim(vt.Row(20)), Trim(vt.Row(21)), Trim(vt.Row(22))};
}

void UndoMakesARemovedFileAsItWas(Board& b) {
  NEEDS("root");
  ASSERT_EQ(::chown(b.User().c_str(), kBoardUser, kBoardUser), 0);
  ::chmod(b.User().c_str(), 0660);
  const Kept before(b.User());
  auto vt = b.Start();
  EXPECT_EQ(UndoAfterTheBoardRemovedItsFile(b, *vt), (std::vector<std::string>{"", "", ""}));
  Exit(*vt);
  const Kept after(b.User());
  EXPECT_EQ(after.uid, before.uid);
  EXPECT_EQ(after.gid, before.gid);
  EXPECT_EQ(after.mode, before.mode);
  b.want_bak = Holds(b.original);
}

void UndoWithoutTheRightToMakeTheFileAsItWas(Board& b) {
  NEEDS("root", "setpriv");
  ASSERT_EQ(::chown(b.User().c_str(), kBoardUser, kBoardUser), 0);
  auto vt = b.Start(kNobody);
  EXPECT_EQ(UndoAfterTheBoardRemovedItsFile(b, *vt),
            (std::vector<std::string>{"UNDO FAILED - USER FILE NOT RESTORED",
                                      "Access denied - cannot keep the owner of USER.LST", ""}));
  Exit(*vt);
  b.want_user = kAbsent;
  b.want_bak = Holds(b.original);
}

struct SafetyCase {
  const char* name;
  void (*run)(Board&);
};

void PrintTo(const SafetyCase& c, std::ostream* out) { *out << c.name; }

class SafetyTest : public ::testing::TestWithParam<SafetyCase> {};

TEST_P(SafetyTest, NothingIsLostOrLeftBehind) {
  Board b;
  GetParam().run(b);
  if (IsSkipped() || HasFatalFailure()) return;
  if (!b.want_user.empty()) {
    EXPECT_EQ(Describe(b.User()), b.want_user) << "USER.LST";
  }
  EXPECT_EQ(Describe(b.Bak()), b.want_bak) << "KORV.BAK";
  EXPECT_EQ(Describe(b.Ba1()), b.want_ba1) << "KORV.BA1";
  EXPECT_EQ(Describe(b.Decoy()), Holds(b.decoy)) << "the decoy beside the user file";
  EXPECT_EQ(Describe(b.Victim()), Holds(b.victim)) << "the file outside the board";
  std::set<std::string> allowed = {"ZUN", "ZUN/GFILES", "ZUN/GFILES/USER.LST",
                                   "ZUN/GFILES/DECOY.LST"};
  const std::string drive = b.drive_rel.empty() ? "" : b.drive_rel + "/";
  allowed.insert({drive + "KORV.BAK", drive + "KORV.BA1"});
  allowed.insert(b.more_names.begin(), b.more_names.end());
  for (const auto& entry : fs::recursive_directory_iterator(b.start.path())) {
    const std::string name = entry.path().lexically_relative(b.start.path()).string();
    EXPECT_TRUE(allowed.count(name)) << "stray file " << name;
  }
  for (const auto& entry : fs::directory_iterator(b.outside.path())) {
    EXPECT_EQ(entry.path().filename(), "VICTIM") << "stray file outside the board";
  }
}

const SafetyCase kCases[] = {
    {"BackupLinkedOutOfTheBoard", BackupLinkedOutOfTheBoard},
    {"BackupOntoAnythingButAFile", BackupOntoAnythingButAFile},
    {"ChangeAndUndoKeepToTheLoadedFile", ChangeAndUndoKeepToTheLoadedFile},
    {"LinkNamedAtTheLoadIsFollowed", LinkNamedAtTheLoadIsFollowed},
    {"SecondRunIsRefusedTheBackups", SecondRunIsRefusedTheBackups},
    {"UndoAfterTheBackupWasEmptied", UndoAfterTheBackupWasEmptied},
    {"UndoUnderAFileSizeLimit", UndoUnderAFileSizeLimit},
    {"BackupOntoADiskWithoutInodes", BackupOntoADiskWithoutInodes},
    {"UndoOverAReadOnlyUserFile", UndoOverAReadOnlyUserFile},
    {"SigtermWhileTheBackupIsFlushed", SigtermWhileTheBackupIsFlushed},
    {"SigkillWhileTheBackupIsFlushed", SigkillWhileTheBackupIsFlushed},
    {"SighupWhileUndoIsFlushed", SighupWhileUndoIsFlushed},
    {"SigintJustAfterTheNewFileIsNamed", SigintJustAfterTheNewFileIsNamed},
    {"SigtermWhileANamedNewFileIsFlushed", SigtermWhileANamedNewFileIsFlushed},
    {"CopiesWithoutUnnamedFiles", CopiesWithoutUnnamedFiles},
    {"MemoryRunsOutDuringTheBackup", MemoryRunsOutDuringTheBackup},
    {"BackupReplacedWhateverItsMode", BackupReplacedWhateverItsMode},
    {"LoadKeepsTheOlderBackupAsBa1", LoadKeepsTheOlderBackupAsBa1},
    {"EveryMomentOneNameHoldsTheOldBackup", EveryMomentOneNameHoldsTheOldBackup},
    {"ReloadThatWouldDropTheOnlyCopyIsRefused", ReloadThatWouldDropTheOnlyCopyIsRefused},
    {"FileShrunkDuringChange", FileShrunkDuringChange},
    {"FailedBackupSaysWhy", FailedBackupSaysWhy},
    {"FailedUndoSaysWhy", FailedUndoSaysWhy},
    {"KernelCopyRefused", KernelCopyRefused},
    {"KernelCopyFailingPartWay", KernelCopyFailingPartWay},
    {"KernelCopyStoppingShort", KernelCopyStoppingShort},
    {"SourceUnreadableDuringTheBackup", SourceUnreadableDuringTheBackup},
    {"DiskFullDuringTheBackup", DiskFullDuringTheBackup},
    {"SourceWrittenDuringTheBackup", SourceWrittenDuringTheBackup},
    {"UndoByAGroupOperatorKeepsOwnerAndAttributes", UndoByAGroupOperatorKeepsOwnerAndAttributes},
    {"UndoOfAnotherLengthKeepsWhatTheFileHad", UndoOfAnotherLengthKeepsWhatTheFileHad},
    {"UndoOfAnotherLengthRefusedWithoutTheOwner", UndoOfAnotherLengthRefusedWithoutTheOwner},
    {"UndoOfAnotherLengthWhereNoNewFileMayBeMade", UndoOfAnotherLengthWhereNoNewFileMayBeMade},
    {"BackupRewrittenWithItsTimesPutBack", BackupRewrittenWithItsTimesPutBack},
    {"LinkPlantedByTheBoardUserIsRefused", LinkPlantedByTheBoardUserIsRefused},
    {"LinkPlantedAfterTheLoadIsNotUndoneThrough", LinkPlantedAfterTheLoadIsNotUndoneThrough},
    {"UndoMakesARemovedFileAsItWas", UndoMakesARemovedFileAsItWas},
    {"UndoWithoutTheRightToMakeTheFileAsItWas", UndoWithoutTheRightToMakeTheFileAsItWas},
};

std::string CaseName(const ::testing::TestParamInfo<SafetyCase>& c) { return c.param.name; }

INSTANTIATE_TEST_SUITE_P(Board, SafetyTest, ::testing::ValuesIn(kCases), CaseName);

}  // namespace
}  // namespace zuntest
