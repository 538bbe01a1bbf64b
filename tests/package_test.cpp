// What an operator installs: `cmake --install` and the Debian package from `cpack -G DEB`.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/test_support.h"
#include "tools/userfile_gen.h"

namespace zuntest {
namespace {

namespace fs = std::filesystem;

// The names of an ELF file's sections; empty when it is none.
std::set<std::string> SectionNames(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::set<std::string> names;
  Elf64_Ehdr header;
  // The size is checked first, so that the header copied below lies wholly within the bytes read.
  if (bytes.size() < sizeof header || bytes.compare(0, SELFMAG, ELFMAG) != 0) return names;
  std::memcpy(&header, bytes.data(), sizeof header);
  const auto section = [&](std::size_t i) {
    // Stays all zero when the entry would reach past the end of the file, so a truncated file is
    // never read out of bounds.
    Elf64_Shdr s{};
    // With a table at 1000 and entries of 64 bytes, section 2 is at 1128.
    const std::size_t at = header.e_shoff + i * header.e_shentsize;
    if (at + sizeof s <= bytes.size()) std::memcpy(&s, bytes.data() + at, sizeof s);
    return s;
  };
  // The section names are kept in a section of their own, and e_shstrndx is its index.
  const Elf64_Shdr strings = section(header.e_shstrndx);
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    // sh_name is an offset into that section; the name runs from there to the next zero byte, at
    // the latest the one that ends the string.
    const std::size_t at = strings.sh_offset + section(i).sh_name;
    if (at < bytes.size()) names.insert(std::string(bytes.c_str() + at));
  }
  return names;
}

// The built binary keeps its debug information; the installed one has neither that nor a
// symbol table.
void ExpectStripped(const std::string& installed) {
  const std::set<std::string> built = SectionNames(ZUN_BUILT_ZUNCOLOR);
  // Both .text checks guard the negative ones below: an unreadable file gives an empty set, in
  // which .symtab is missing too.
  ASSERT_TRUE(built.contains(".text")) << "cannot read the sections of " << ZUN_BUILT_ZUNCOLOR;
  const std::set<std::string> sections = SectionNames(installed);
  ASSERT_TRUE(sections.contains(".text")) << "cannot read the sections of " << installed;
  EXPECT_FALSE(sections.contains(".symtab")) << installed << " is not stripped";
  EXPECT_FALSE(sections.contains(".debug_info")) << installed << " has debug information";
}

const std::vector<std::string> kInstalled = {"bin/zuncolor",
                                             "share/man/man1/zuncolor.1.gz",
                                             "share/doc/zuncolor/README.md",
                                             "share/doc/zuncolor/copyright",
                                             "share/doc/zuncolor/changelog.gz",
                                             "share/doc/zuncolor/examples/crontab",
                                             "share/doc/zuncolor/examples/zuncolor.service",
                                             "share/doc/zuncolor/examples/zuncolor.timer",
                                             "share/bash-completion/completions/zuncolor"};

// A compressed file as `gzip -n` makes it: no name and no time in its header, so that two
// builds give the same bytes. Its content, or "" when it is not so.
std::string Ungzipped(const std::string& path) {
  const std::string bytes = ReadFile(path);
  constexpr unsigned char kName = 0x08;
  if (bytes.size() < 10 || bytes.compare(0, 2, "\x1f\x8b") != 0) {
    ADD_FAILURE() << path << " is not gzip";
    return "";
  }
  EXPECT_EQ(static_cast<unsigned char>(bytes[3]) & kName, 0) << path << " names its source";
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << path << " carries a time";
  const Captured plain = RunCommand({"gzip", "-dc", path});
  EXPECT_EQ(plain.status, 0) << plain.err;
  return plain.out;
}

// The installed documents are the checkout's, the man page and the changelog compressed.
void ExpectDocuments(const std::string& prefix) {
  EXPECT_TRUE(Ungzipped(prefix + "/share/man/man1/zuncolor.1.gz") ==
              ReadFile(ZUN_SOURCE_DIR "/doc/zuncolor.1"));
  EXPECT_TRUE(Ungzipped(prefix + "/share/doc/zuncolor/changelog.gz") ==
              ReadFile(ZUN_SOURCE_DIR "/doc/changelog"));
  EXPECT_TRUE(ReadFile(prefix + "/share/doc/zuncolor/copyright") ==
              ReadFile(ZUN_SOURCE_DIR "/doc/copyright"));
}

TEST(InstallTest, InstallsAStrippedBinaryWithItsDocumentsAndCompletion) {
  TempDir prefix;
  const Captured run =
      RunCommand({ZUN_CMAKE, "--install", ZUN_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const std::string& file : kInstalled) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file << " is not installed";
  }
  ExpectStripped(prefix / "bin/zuncolor");
  ExpectDocuments(prefix.path());
}

// The .deb of this build, made in `out`; its file name, or "" with the failure added.
std::string BuildPackage(const TempDir& out) {
  ::chmod(out.path().c_str(), 0755);  // apt reads the package as the user _apt
  // cpack installs from the build directory: one at a time from one checkout.
  const int build = ::open(ZUN_BUILD_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (build >= 0) ::flock(build, LOCK_EX);
  const Captured pack =
      RunCommand({ZUN_CPACK, "-G", "DEB", "-B", out.path(), "--config", ZUN_CPACK_CONFIG});
  if (build >= 0) ::close(build);
  EXPECT_EQ(pack.status, 0) << pack.out << pack.err;
  for (const auto& entry : fs::directory_iterator(out.path())) {
    if (entry.path().extension() == ".deb") return entry.path().filename().string();
  }
  ADD_FAILURE() << "no .deb in " << out.path();
  return "";
}

// What Debian asks of a package, as lintian checks it: no error and no warning. Should a
// tag ever need an override, it goes in with a comment that says why.
TEST(PackageTest, LintianFindsNoErrorOrWarning) {
  NEEDS("lintian", "dpkg-shlibdeps");
  TempDir out;
  const std::string deb = BuildPackage(out);
  ASSERT_FALSE(deb.empty());
  const Captured lint =
      RunCommand({"lintian", "--no-cfg", "--fail-on", "error,warning", deb}, out.path());
  EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out, "");
}

TEST(PackageTest, ThePackagedBinaryIsHardened) {
  NEEDS("hardening-check", "dpkg-shlibdeps", "dpkg-deb");
  TempDir out;
  const std::string deb = BuildPackage(out);
  ASSERT_FALSE(deb.empty());
  ASSERT_EQ(RunCommand({"dpkg-deb", "-x", deb, "root"}, out.path()).status, 0);
  const Captured check = RunCommand({"hardening-check", out / "root/usr/bin/zuncolor"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  for (const char* line :
       {"Stack protected: yes", "Fortify Source functions: yes", "Read-only relocations: yes",
        "Immediate binding: yes", "Position Independent Executable: yes"}) {
    EXPECT_NE(check.out.find(line), std::string::npos) << check.out;
  }
}

// Why the package cannot be tried on this machine, or empty.
std::string WhyNoPackageTest() {
  for (const char* tool : {"apt-get", "dpkg", "dpkg-deb", "dpkg-query", "dpkg-shlibdeps", "man"}) {
    if (!HaveProgram(tool)) return std::string(tool) + " is not installed";
  }
  // dpkg-query fails for a package it has no record of. With a record, "unknown ok not-installed"
  // counts as absent, while "deinstall ok config-files" counts as present, since the purge at the
  // end would take those files away.
  const Captured status = RunCommand({"dpkg-query", "-W", "-f=${Status}", "zuncolor"});
  if (status.status == 0 && status.out.find("not-installed") == std::string::npos) {
    return "a zuncolor package is on this machine (" + status.out + "); it is left alone";
  }
  // Files put there by other means than the package would be overwritten by the install and
  // deleted by the purge.
  for (const std::string& file : kInstalled) {
    if (FileExists("/usr/" + file)) return "/usr/" + file + " exists; it is left alone";
  }
  return {};
}

// Keeps package configuration from stopping to ask questions.
const std::vector<std::string> kAptEnvironment = {"DEBIAN_FRONTEND=noninteractive"};

// Takes the package off the machine again, whatever the test saw.
struct Removal {
  // A destructor, because a failed ASSERT returns from the test at once and would skip a removal
  // written at its end.
  ~Removal() {
    if (armed)
      RunCommand({"apt-get", "purge", "-y", "-o", "DPkg::Lock::Timeout=60", "zuncolor"}, {},
                 kAptEnvironment);
  }
  bool armed = false;
};

// The crontab's PATH line and its job's command, as the shipped example has them.
struct CronJob {
  std::string path_line;
  std::string command;
};

CronJob ReadCrontab(const std::string& text) {
  CronJob job;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with("PATH=")) {
      job.path_line = line;
      continue;
    }
    // Five time fields, then the command.
    std::size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) {
      at = line.find_first_not_of(' ', line.find(' ', at));
    }
    if (at != std::string::npos) job.command = line.substr(at);
  }
  return job;
}

// The nightly job of the shipped crontab on a board in `board`, in cron's environment with
// `path_line` for its PATH. Cron mails whatever a job prints, so it must print nothing.
void ExpectTheNightlyJobRuns(const std::string& board, const std::string& path_line) {
  SCOPED_TRACE(path_line);
  CronJob job = ReadCrontab(ReadFile("/usr/share/doc/zuncolor/examples/crontab"));
  ASSERT_EQ(job.path_line, "PATH=/usr/local/bin:/usr/bin:/bin");
  const std::size_t dir = job.command.find("/srv/board");
  ASSERT_NE(dir, std::string::npos) << job.command;
  job.command.replace(dir, std::strlen("/srv/board"), board);
  const std::string user = board + "/ZUN/GFILES/USER.LST";
  // The board's file has bytes after its last record, as the demo board has.
  const std::string original = tools::MakeUserFile(120, 7, 100);
  WriteFile(user, original);
  for (int run = 0; run < 2; ++run) {
    const Captured cron = RunCommand({"env", "-i", path_line, "sh", "-c", job.command});
    EXPECT_EQ(cron.status, 0) << "run " << run;
    EXPECT_EQ(cron.out, "") << "run " << run;
    EXPECT_EQ(cron.err, "") << "run " << run;
    EXPECT_TRUE(ReadFile(user) == ChangedAll(original)) << "run " << run;
  }
}

TEST(PackageTest, InstallsWithAptRunsAndRemovesCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to install a package";
  // One at a time on the machine, from whichever checkout: they install the same package.
  const int lock = ::open("/run/lock/zuncolor-package-test", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0) << "cannot open /run/lock/zuncolor-package-test";
  ::flock(lock, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  if (const std::string why = WhyNoPackageTest(); !why.empty()) GTEST_SKIP() << why;

  TempDir out;
  const std::string deb = BuildPackage(out);
  ASSERT_TRUE(deb.starts_with("zuncolor_" ZUN_VERSION "_")) << deb;
  const Captured depends = RunCommand({"dpkg-deb", "-f", deb, "Depends"}, out.path());
  for (const char* library : {"libc6", "libasound2", "libtinfo6"}) {
    EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;
  }
  // Every dependency must already be here: the test fetches nothing.
  const Captured plan = RunCommand({"apt-get", "install", "-s", "./" + deb}, out.path());
  if (plan.out.find("0 upgraded, 1 newly installed, 0 to remove") == std::string::npos) {
    GTEST_SKIP() << "installing the package would bring in other packages: " << plan.out;
  }

  Removal removal;
  removal.armed = true;
  const Captured install =
      RunCommand({"apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=60", "./" + deb},
                 out.path(), kAptEnvironment);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const Captured version =
      RunCommand({"env", "-i", "PATH=/usr/bin:/bin", "zuncolor", "--version"}, out.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("zuncolor " ZUN_VERSION "\n")) << version.out;
  for (const std::string& file : kInstalled) {
    EXPECT_TRUE(fs::is_regular_file("/usr/" + file)) << "/usr/" << file << " is not installed";
  }
  ExpectStripped("/usr/bin/zuncolor");
  ExpectDocuments("/usr");

  const Captured where = RunCommand({"man", "-w", "zuncolor"});
  EXPECT_EQ(where.status, 0) << where.err;
  EXPECT_TRUE(where.out.starts_with("/usr/share/man/man1/zuncolor.1.gz")) << where.out;
  // Not to a terminal, man prints the page without a pager.
  const Captured man = RunCommand({"man", "zuncolor"}, {}, {"MANWIDTH=80", "LC_ALL=C.UTF-8"});
  EXPECT_EQ(man.status, 0) << man.err;
  EXPECT_NE(man.out.find("SEE ALSO"), std::string::npos) << man.out;

  TempDir board;
  fs::create_directories(board / "ZUN/GFILES");
  ExpectTheNightlyJobRuns(board.path(), "PATH=/usr/local/bin:/usr/bin:/bin");
  ExpectTheNightlyJobRuns(board.path(), "PATH=/usr/bin:/bin");

  if (HaveProgram("systemd-analyze")) {
    const Captured verify = RunCommand({"systemd-analyze", "verify",
                                        "/usr/share/doc/zuncolor/examples/zuncolor.service",
                                        "/usr/share/doc/zuncolor/examples/zuncolor.timer"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");
  }

  removal.armed = false;
  const Captured purge = RunCommand(
      {"apt-get", "purge", "-y", "-o", "DPkg::Lock::Timeout=60", "zuncolor"}, {}, kAptEnvironment);
  EXPECT_EQ(purge.status, 0) << purge.out << purge.err;
  const Captured after = RunCommand({"dpkg-query", "-W", "-f=${Status}", "zuncolor"});
  EXPECT_TRUE(after.status != 0 || after.out.find("not-installed") != std::string::npos)
      << after.out;
  for (const std::string& file : kInstalled) {
    EXPECT_FALSE(FileExists("/usr/" + file)) << "/usr/" << file << " is left behind";
  }
  EXPECT_FALSE(FileExists("/usr/share/doc/zuncolor")) << "/usr/share/doc/zuncolor is left behind";
}

}  // namespace
}  // namespace zuntest
