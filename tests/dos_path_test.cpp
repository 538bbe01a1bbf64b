// DOS path names resolved on the drive's directory.
#include "host/files/dos_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/test_support.h"

namespace zuntest {
namespace {

class DosPathTest : public ::testing::Test {
 protected:
  // Mixed holds three names that differ only in case, so these tests need a file system that tells
  // case apart.
  void SetUp() override {
    std::filesystem::create_directories(c / "ZUN/GFILES");
    WriteFile(c / "ZUN/GFILES/USER.LST", "x");
    std::filesystem::create_directories(c / "Mixed");
    WriteFile(c / "Mixed/b.txt", "1");
    WriteFile(c / "Mixed/B.TXT", "2");
    WriteFile(c / "Mixed/B.txt", "3");
    std::filesystem::create_directories(c / "a dir");
  }
  // Returns the host path, or nothing when the name cannot lie on the drive.
  std::optional<std::string> Resolve(const std::string& dos) {
    return host::ResolveDosPath(dos, std::filesystem::canonical(c.path()).string());
  }
  TempDir c;
};

TEST_F(DosPathTest, Table) {
  // Resolved the same way as in Resolve, so that the expected paths begin with the same text.
  const std::string root = std::filesystem::canonical(c.path()).string();
  // Each part is matched exactly first and then without regard to case. Parts that do not exist
  // stay as typed, so a new file can be named, and ".." is passed on unresolved. With or without a
  // leading backslash a path starts at the drive's root; other drive letters, empty names and
  // control bytes give nothing. Bytes above 127 are turned from code page 437 into UTF-8, so 0x82
  // becomes é.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"C:\\ZUN\\GFILES\\USER.LST", root + "/ZUN/GFILES/USER.LST"},
      {"c:\\zun\\gfiles\\user.lst", root + "/ZUN/GFILES/USER.LST"},
      {"C:zun\\GFiles\\User.Lst", root + "/ZUN/GFILES/USER.LST"},
      {"\\ZUN\\GFILES\\USER.LST", root + "/ZUN/GFILES/USER.LST"},
      {"ZUN/GFILES/USER.LST", root + "/ZUN/GFILES/USER.LST"},
      {root + "/ZUN/GFILES/USER.LST", root + "/ZUN/GFILES/USER.LST"},
      {"D:\\ZUN\\GFILES\\USER.LST", std::nullopt},
      {"a:x", std::nullopt},
      {"mixed\\b.TXT", root + "/Mixed/B.TXT"},  // first of B.TXT, B.txt, b.txt in byte order
      {"Mixed\\b.txt", root + "/Mixed/b.txt"},  // the exact case wins
      {"C:\\NEW\\FILE.LST", root + "/NEW/FILE.LST"},
      {"A DIR", root + "/a dir"},
      {"C:\\ZUN\\..\\ZUN\\GFILES\\USER.LST", root + "/ZUN/../ZUN/GFILES/USER.LST"},
      {"", std::nullopt},
      {"bad\x01name", std::nullopt},
      {"\x82t\x82.lst", root + "/\u00e9t\u00e9.lst"},
  };
  for (const auto& [dos, want] : cases) EXPECT_EQ(Resolve(dos), want) << "path " << dos;
}

}  // namespace
}  // namespace zuntest
