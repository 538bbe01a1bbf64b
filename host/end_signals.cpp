#include "host/end_signals.h"

#include <signal.h>

#include "host/temporary_name.h"

namespace host {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set before the handler is installed and never after, so the handler may read it.
void (*g_last_words)() = nullptr;

void OnEndSignal(int sig) {
  RemoveNamedTemporary();  // a copy cut short leaves no file behind
  if (g_last_words != nullptr) g_last_words();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

// sigaction and signal fail only for a signal number that does not exist or one that cannot
// be caught; these are constants that can, so their results are not looked at.

void InstallHandler(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

void InstallEndSignals(void (*last_words)()) {
  g_last_words = last_words;
  for (int sig : kEndSignals) InstallHandler(sig, OnEndSignal);
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

void DefaultEndSignals() {
  for (int sig : kEndSignals) ::signal(sig, SIG_DFL);
}

}  // namespace host
