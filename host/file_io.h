// The system calls under the DOS files and COPY, done whole: positioned reads and writes that
// go on after a short transfer or a signal, and what a failure or a file's state means to
// the program.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "host/host.h"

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

}  // namespace host
