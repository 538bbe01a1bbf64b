#include "host/files/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "host/cp437.h"
#include "host/unique_dir.h"

namespace host {
namespace {

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// DOS emulators pick the first of several names that differ only in case.
std::optional<std::string> CaseMatch(const std::string& dir, const std::string& name) {
  const UniqueDir d(::opendir(dir.c_str()));
  if (!d) return std::nullopt;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(d.get())) {
    if (SameIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  }
  if (matches.empty()) return std::nullopt;
  return *std::min_element(matches.begin(), matches.end());
}

std::string_view DosBaseName(std::string_view dos_path) {
  const std::size_t at = dos_path.find_last_of("\\/:");
  return at == std::string_view::npos ? dos_path : dos_path.substr(at + 1);
}
std::string DosDirectoryName(std::string_view dos_path) {
  const std::size_t at = dos_path.find_last_of("\\/");
  if (at == std::string_view::npos) {
    return dos_path.size() >= 2 && dos_path[1] == ':' ? std::string(dos_path.substr(0, 2)) + "\\"
                                                      : std::string(".");
  }
  return std::string(dos_path.substr(0, at == 0 || dos_path[at - 1] == ':' ? at + 1 : at));
}

std::optional<std::string> ResolveDosPath(std::string_view dos_path, const std::string& drive_dir) {
  if (dos_path.empty()) return std::nullopt;
  std::string path;
  for (char c : dos_path) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20) return std::nullopt;
    AppendUtf8(Cp437Table()[byte], path);
  }
  std::string current = drive_dir;
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    if (AsciiLower(path[0]) != 'c') return std::nullopt;
    path.erase(0, 2);
  } else if (path[0] == '/') {
    current = "/";
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  bool exists = true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    std::string next = (current == "/" ? "" : current) + "/" + component;
    if (exists && !Exists(next)) {
      if (auto match = CaseMatch(current, component)) {
        next = (current == "/" ? "" : current) + "/" + *match;
      } else {
        exists = false;
      }
    }
    current = next;
  }
  return current;
}

}  // namespace host
