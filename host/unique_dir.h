// The owner of an open directory stream: it closes what it holds when it goes, so that a
// throw while the entries are read leaks no handle.
#pragma once

#include <dirent.h>

#include <memory>

namespace host {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace host
