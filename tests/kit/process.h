// Other programs run from a test or the benchmark: started without a shell, waited for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuntest {

// What a run of a program gave.
struct Captured {
  int status = -1;  // the exit status, or -1 when it did not exit
  std::string out, err;
};

// Runs `argv` (argv[0] looked up in PATH when it has no slash) in `dir` (empty: where the
// caller runs), with standard input from /dev/null and `env` added to the caller's environment
// ("NAME=value" each), capturing standard output and standard error.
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
