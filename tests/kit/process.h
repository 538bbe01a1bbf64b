// Other programs run from a test or the benchmark: started without a shell, waited for.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace zuntest {

// What a run of a program gave.
struct Captured {
  int status = -1;       // the exit status, or -1 when it did not exit
  int wait_status = -1;  // as waitpid gives it: also the signal that ended it
  std::string out, err;
};

// Environments for a program a test runs: the test's own, what cron gives a job, and none
// at all (env -i).
enum class Environment { kInherited, kCron, kEmpty };

// How a test starts a program.
struct Launch {
  std::string dir;                   // where it runs; empty: where the test runs
  std::vector<std::string> wrapper;  // words before the program: setpriv, strace
  Environment environment = Environment::kInherited;
  std::vector<std::string> env;  // "NAME=value" added; where a name comes twice, these win
  int uid = -1;                  // as this user and group; -1: as the test runs
  rlim_t open_files = 0;         // ulimit -n; 0 leaves the limit as it is
  bool stdout_full = false;      // standard output on /dev/full
};

// A program started and not yet waited for.
struct Started {
  pid_t pid = -1;
  int out = -1, err = -1;  // the ends of its standard output and standard error
};

// Starts `argv` (argv[0] looked up in PATH when it has no slash), behind `launch.wrapper`, in
// a new session (no controlling terminal) with standard input from /dev/null and only the
// three standard files open.
Started Start(const std::vector<std::string>& argv, const Launch& launch = {});
// Reads its standard output and standard error until they end; then its exit status.
Captured Finish(const Started& started);
Captured Run(const std::vector<std::string>& argv, const Launch& launch = {});

// Runs `argv` as Run does, in `dir`, with `env` added to the caller's environment.
Captured RunCommand(const std::vector<std::string>& argv, const std::string& dir = {},
                    const std::vector<std::string>& env = {});

// Runs `argv` as RunCommand does, but with the caller's standard streams and environment, and
// waits for it: its exit status, or -1 when it could not start or did not exit.
int RunPlain(const std::vector<std::string>& argv);

// Whether a program of that name is in PATH.
bool HaveProgram(const std::string& name);

// The first child of process `pid`: the program that strace runs, the tone player.
pid_t FirstChild(pid_t pid);

}  // namespace zuntest
