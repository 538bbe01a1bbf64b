// The states a user file can be in when CHANGE meets it, each made the same way for the
// program's file and the floor's.
#pragma once

#include <string>

namespace bench {

enum class FileState {
  kRecordByRecord,  // written a record at a time, as a board appends its users
  kOneWriteDirty,   // written in one write, still in the cache unwritten
  kWrittenBack,     // copied as COPY copies, flushed, then read through
};

// Makes `path` anew with `data`, in `state`; dies when it cannot.
void MakeFile(const std::string& path, const std::string& data, FileState state);

// Adds `bytes` at the end of `path`, as a board adds a user; dies when it cannot.
void AppendTo(const std::string& path, const std::string& bytes);

}  // namespace bench
