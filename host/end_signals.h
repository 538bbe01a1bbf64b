// What a signal that ends the run does, in every host.
#pragma once

namespace host {

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run as they would by default, once a
// copy's named temporary file is removed and `last_words` (null for none) has run; it runs in
// a signal handler, so it may only make async-signal-safe calls. A full disk, a file size
// limit (SIGXFSZ) or a closed pipe (SIGPIPE) then comes back as a failed write instead of
// ending the run. Called once, before the run starts.
void InstallEndSignals(void (*last_words)());

// Gives the end signals their default action back, for a host that hands the terminal back.
void DefaultEndSignals();

// While held, an end signal does not end the run: it is only noted, so that work which writes
// the user file can stop between two of its steps and say where. Released, signals end the
// run again as they come; one noted stays noted for the program to act on.
void HoldEndSignals(bool hold);
// The first end signal noted while held; 0 when none came.
int HeldEndSignal();
// Ends the run by `sig` with its default action, as if it had come just now.
[[noreturn]] void EndBySignal(int sig);
// Gives `sig` its default action and raises it, unblocked, even inside its own handler; it
// returns if that action lets the process go on (a stop, then a continue). Async-signal-safe.
void RaiseWithDefaultAction(int sig);

// Sets `handler` for `sig`, with no other signal blocked while it runs.
void InstallHandler(int sig, void (*handler)(int));

}  // namespace host
