#include "host/end_signals.h"

#include <signal.h>
#include <unistd.h>

#include "host/files/temporary_name.h"

namespace host {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Set before the handler is installed and never after, so the handler may read it.
void (*g_last_words)() = nullptr;
volatile sig_atomic_t g_holding = 0;
volatile sig_atomic_t g_held = 0;

void OnEndSignal(int sig) {
  if (g_holding != 0) {
    if (g_held == 0) g_held = sig;
    return;
  }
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

void HoldEndSignals(bool hold) { g_holding = hold ? 1 : 0; }

int HeldEndSignal() { return g_held; }

void RaiseWithDefaultAction(int sig) {
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);  // cannot fail: a valid `how`
  ::raise(sig);
}

void EndBySignal(int sig) {
  RaiseWithDefaultAction(sig);
  ::_exit(128 + sig);  // for a signal whose default action does not end the process
}

}  // namespace host
