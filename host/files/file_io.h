// The system calls under the DOS files and COPY, done whole: positioned reads and writes that
// go on after a short transfer or a signal, and what a failure or a file's state means to
// the program.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <utility>

#include "host/host.h"
#include "host/unique_fd.h"

namespace host {

// Files are compared a MiB at a time: few system calls, and room enough in memory.
inline constexpr std::size_t kCompareChunkBytes = 1 << 20;

// The program's name for a failure of the system's.
FileStatus StatusFromErrno(int error);
// Which file `st` describes, with its length and times.
FileIdentity IdentityOf(const struct stat& st);
// Writes all of `size` bytes at `offset`; false with errno set when it cannot.
bool WriteAllAt(int fd, const char* data, std::size_t size, off_t offset);
// Reads up to `size` bytes at `offset`; fewer only at the end of the file. -1 on failure.
ssize_t ReadFullAt(int fd, char* data, std::size_t size, off_t offset);
// Copies up to `size` bytes at `at` inside the kernel, which never passes them through the
// program; -1 with errno where the two files' systems cannot.
ssize_t CopyInKernel(int in, int out, off_t at, std::size_t size);
// Whether `fd` is a file of the kernel's own file systems (proc, sysfs and the like).
bool OnKernelFileSystem(int fd);

// Opens the regular file that `path` names, for `flags` (O_RDONLY, O_WRONLY or O_RDWR, and
// O_NOFOLLOW to refuse a link as its last component), and nothing else on the way. Each
// symbolic link on the way, the last component or a directory before it, is followed only
// when root, the running user or the owner of what it leads to owns it (kUntrustedLink).
// What the path names is looked at through a handle that opens nothing (O_PATH) before
// that very file is opened, so that no device, FIFO or socket is ever opened (kNotAFile),
// nor a directory (kIsDirectory) or a file of the kernel's own file systems (kNotAFile).
// `st` describes the file. On a failure of the system's, errno tells its cause (ELOOP for
// a link refused by O_NOFOLLOW).
FileStatus OpenRegularFile(const std::string& path, int flags, UniqueFd& fd, struct stat& st);

// A host path's directory ("." for a bare name) and last component.
std::pair<std::string, std::string> SplitPath(const std::string& path);

}  // namespace host
