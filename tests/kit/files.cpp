/*
 * Reads and writes a whole file in one call, in binary mode and without reporting errors: a failed
 * open reads as an empty string, and WriteFile returns nothing to check.
 */
#include "tests/kit/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace zuntest {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace zuntest
