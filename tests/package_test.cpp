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

// Relative to the prefix: the install test looks for them below a temporary directory, the package
// test below /usr.
const std::vector<std::string> kInstalled = {"bin/zuncolor", "share/man/man1/zuncolor.1",
                                             "share/doc/zuncolor/README.md",
                                             "share/bash-completion/completions/zuncolor"};

// Needs no root, as everything goes below a temporary prefix.
TEST(InstallTest, InstallsAStrippedBinaryWithItsManPageReadmeAndCompletion) {
  TempDir prefix;
  const Captured run =
      RunCommand({ZUN_CMAKE, "--install", ZUN_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  for (const std::string& file : kInstalled) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file << " is not installed";
  }
  ExpectStripped(prefix / "bin/zuncolor");
  EXPECT_EQ(ReadFile(prefix / "share/man/man1/zuncolor.1"),
            ReadFile(ZUN_SOURCE_DIR "/doc/zuncolor.1"));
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

TEST(PackageTest, InstallsWithAptRunsAndRemovesCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to install a package";
  // One at a time on the machine, from whichever checkout: they install the same package.
  const int lock = ::open("/run/lock/zuncolor-package-test", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0) << "cannot open /run/lock/zuncolor-package-test";
  ::flock(lock, LOCK_EX);
  // Closing the descriptor releases the lock. As `unlock` is declared before `removal`, it is
  // destroyed after it, so even the emergency purge runs under the lock.
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  // Asked only with the lock held; otherwise the package of another run in progress would be taken
  // for one that belongs to the machine.
  if (const std::string why = WhyNoPackageTest(); !why.empty()) GTEST_SKIP() << why;

  TempDir out;
  ::chmod(out.path().c_str(), 0755);  // apt reads the package as the user _apt
  const Captured pack =
      RunCommand({ZUN_CPACK, "-G", "DEB", "-B", out.path(), "--config", ZUN_CPACK_CONFIG});
  ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out.path())) {
    // Only the file name is kept, as the commands below run in that directory and name it "./" +
    // deb.
    if (entry.path().extension() == ".deb") deb = entry.path().filename().string();
  }
  // Also fails when no package was made, because `deb` is then empty.
  ASSERT_TRUE(deb.starts_with("zuncolor_" ZUN_VERSION "_")) << deb;
  const Captured depends = RunCommand({"dpkg-deb", "-f", deb, "Depends"}, out.path());
  // Sought as parts of the text, so a version condition or a longer name such as libasound2t64
  // still matches.
  for (const char* library : {"libc6", "libasound2", "libtinfo6"}) {
    EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;
  }
  // Every dependency must already be here: the test fetches nothing.
  const Captured plan = RunCommand({"apt-get", "install", "-s", "./" + deb}, out.path());
  // -s only simulates the install. Any other summary, be it more packages or a refusal, skips the
  // test before anything on the machine has changed.
  if (plan.out.find("0 upgraded, 1 newly installed, 0 to remove") == std::string::npos) {
    GTEST_SKIP() << "installing the package would bring in other packages: " << plan.out;
  }

  Removal removal;
  // Armed before the install, since one that fails half way can still leave the package or some of
  // its files behind.
  removal.armed = true;
  const Captured install =
      RunCommand({"apt-get", "install", "-y", "-o", "DPkg::Lock::Timeout=60", "./" + deb},
                 out.path(), kAptEnvironment);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const Captured version =
      RunCommand({"zuncolor", "--version"}, out.path(), {"PATH=/usr/bin:/bin"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zuncolor " ZUN_VERSION "\n");
  const Captured man = RunCommand({"man", "-w", "zuncolor"});
  EXPECT_EQ(man.status, 0) << man.err;
  // man -w prints the path with a line end, so only the beginning is compared.
  EXPECT_TRUE(man.out.starts_with("/usr/share/man/man1/zuncolor.1")) << man.out;
  for (const std::string& file : kInstalled) {
    EXPECT_TRUE(fs::is_regular_file("/usr/" + file)) << "/usr/" << file << " is not installed";
  }
  ExpectStripped("/usr/bin/zuncolor");

  // From here the test purges by itself in order to check the result, and the destructor has
  // nothing left to do.
  removal.armed = false;
  const Captured purge = RunCommand(
      {"apt-get", "purge", "-y", "-o", "DPkg::Lock::Timeout=60", "zuncolor"}, {}, kAptEnvironment);
  EXPECT_EQ(purge.status, 0) << purge.out << purge.err;
  const Captured after = RunCommand({"dpkg-query", "-W", "-f=${Status}", "zuncolor"});
  // Gone means either that dpkg has no record left or that the record says not-installed.
  EXPECT_TRUE(after.status != 0 || after.out.find("not-installed") != std::string::npos)
      << after.out;
  for (const std::string& file : kInstalled) {
    // FileExists does not follow links, so a dangling one left behind is noticed too.
    EXPECT_FALSE(FileExists("/usr/" + file)) << "/usr/" << file << " is left behind";
  }
  // The directory is checked apart from the README.md in it, as it could stay behind empty.
  EXPECT_FALSE(FileExists("/usr/share/doc/zuncolor")) << "/usr/share/doc/zuncolor is left behind";
}

}  // namespace
}  // namespace zuntest
