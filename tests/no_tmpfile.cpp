// Runs a command on a system that cannot make unnamed files: every open with O_TMPFILE
// fails with EOPNOTSUPP, as on a file system without them. Usage: no_tmpfile COMMAND [ARG]...
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

#if defined(__x86_64__)
// System call numbers differ between architectures, so the filter compares this before it looks at
// the number.
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: no_tmpfile COMMAND [ARG]...\n", stderr);
    return 2;
  }
  // O_TMPFILE contains the O_DIRECTORY bit, and BPF_JSET matches when any bit is set; left in, it
  // would make plain directory opens fail as well.
  constexpr unsigned kTmpfileBit = O_TMPFILE & ~O_DIRECTORY;
  // The last two numbers of a jump say how many instructions to skip when it matches and when it
  // does not: a call other than openat skips 3 and lands on the final ALLOW.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),  // the flags
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. The filter
  // survives exec, so COMMAND and its children run under it.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("no_tmpfile: seccomp");
    return 125;
  }
  ::execvp(argv[1], argv + 1);
  std::perror("no_tmpfile: exec");
  return 127;
}
