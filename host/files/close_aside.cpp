#include "host/files/close_aside.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <thread>

namespace host {

// Closing the last hold on a file whose last name is gone makes the kernel drop its cached
// pages there and then, a large part of a large board's copy. A thread of its own closes
// such files, so that a copy that replaced its destination whole (UNDO of a file of another
// length) reports without waiting for the old file's release; no signal is ever taken on
// that thread.
void CloseAside(UniqueFd& first, UniqueFd& second) {
  const std::array<int, 2> fds = {first.Release(), second.Release()};
  if (fds[0] < 0 && fds[1] < 0) return;
  auto close_all = [fds] {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  };
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  // pthread_sigmask fails only for an unknown `how`; both calls name a valid one.
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    std::thread(close_all).detach();
  } catch (const std::system_error&) {
    close_all();
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace host
