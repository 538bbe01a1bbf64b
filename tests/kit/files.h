// Whole files read and written at once, for tests and the benchmark alike.
#pragma once

#include <string>

namespace zuntest {

// The whole file, or what could be read of it (empty when it cannot be opened).
std::string ReadFile(const std::string& path);
// Replaces the file's contents with `bytes`, creating it when missing.
void WriteFile(const std::string& path, const std::string& bytes);
// Whether anything, a dangling link included, has that name.
bool FileExists(const std::string& path);

}  // namespace zuntest
