// The layers link one way; this holds them to it where the build alone would not, since every
// library sees the whole source tree's include path.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace zuntest {
namespace {

// Lower layers first: a file may include its own layer and those before it.
const std::vector<std::string> kLayers = {"host", "console", "ui", "userfile", "app"};

int LayerRank(const std::string& folder) {
  for (std::size_t i = 0; i < kLayers.size(); ++i) {
    if (kLayers[i] == folder) return static_cast<int>(i);
  }
  return -1;
}

struct Include {
  std::string file;  // relative to the source root
  int line;
  std::string target;  // as written between the quotes
};

// The quoted includes of every source of the product's layers.
std::vector<Include> ProductIncludes(const std::filesystem::path& root) {
  std::vector<Include> found;
  for (const std::string& layer : kLayers) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root / layer)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::ifstream in(entry.path());
      std::string text;
      for (int n = 1; std::getline(in, text); ++n) {
        const std::string directive = "#include \"";
        if (text.rfind(directive, 0) != 0) continue;
        const std::size_t end = text.find('"', directive.size());
        if (end == std::string::npos) continue;
        found.push_back({std::filesystem::relative(entry.path(), root).string(), n,
                         text.substr(directive.size(), end - directive.size())});
      }
    }
  }
  return found;
}

TEST(StructureTest, NoLayerIncludesALayerAboveItOrTheTestsAndTools) {
  const std::filesystem::path root = ZUN_SOURCE_DIR;
  const std::vector<Include> includes = ProductIncludes(root);
  ASSERT_GT(includes.size(), 100u) << "the sources were not found under " << root;
  std::map<std::string, int> per_layer;
  for (const Include& inc : includes) {
    const std::string from = inc.file.substr(0, inc.file.find('/'));
    const std::string to = inc.target.substr(0, inc.target.find('/'));
    ++per_layer[from];
    EXPECT_NE(inc.target.find('/'), std::string::npos)
        << inc.file << ":" << inc.line << " includes \"" << inc.target << "\" without its folder";
    const int to_rank = LayerRank(to);
    EXPECT_GE(to_rank, 0) << inc.file << ":" << inc.line << " includes \"" << inc.target
                          << "\", which is in no layer of the program";
    EXPECT_LE(to_rank, LayerRank(from)) << inc.file << ":" << inc.line << " includes \""
                                        << inc.target << "\" from a layer above its own";
  }
  // Every layer was read, so a layer that moved cannot pass by being skipped.
  for (const std::string& layer : kLayers) EXPECT_GT(per_layer[layer], 0) << layer;
}

// The room of host/ that a path there is in; "" for the root.
std::string RoomOf(const std::string& host_path) {
  const std::size_t first = host_path.find('/');
  const std::size_t second = host_path.find('/', first + 1);
  return second == std::string::npos ? "" : host_path.substr(first + 1, second - first - 1);
}

TEST(StructureTest, TheRoomsOfTheHostReachOnlyTheRootAndTheRoomsTheyUse) {
  // The root is what every room shares; its end signals remove the copy's temporary name.
  const std::map<std::string, std::vector<std::string>> may_use = {
      {"", {"files"}},      {"files", {}},          {"sound", {}}, {"terminal", {"files", "sound"}},
      {"batch", {"files"}}, {"testing", {"files"}},
  };
  std::map<std::string, int> per_room;
  for (const Include& inc : ProductIncludes(ZUN_SOURCE_DIR)) {
    if (!inc.file.starts_with("host/") || !inc.target.starts_with("host/")) continue;
    const std::string from = RoomOf(inc.file);
    const std::string to = RoomOf(inc.target);
    ++per_room[from];
    const auto rule = may_use.find(from);
    ASSERT_NE(rule, may_use.end()) << inc.file << " is in a room of host/ that no rule names";
    const bool allowed =
        to.empty() || to == from ||
        std::find(rule->second.begin(), rule->second.end(), to) != rule->second.end();
    EXPECT_TRUE(allowed) << inc.file << ":" << inc.line << " includes \"" << inc.target
                         << "\", of the room " << to << ", which its own room may not use";
  }
  for (const auto& [room, uses] : may_use) EXPECT_GT(per_room[room], 0) << "room " << room;
}

}  // namespace
}  // namespace zuntest
