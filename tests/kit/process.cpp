#include "tests/kit/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "tests/kit/files.h"

namespace zuntest {
namespace {

// argv as exec takes it; the strings must outlive it.
std::vector<char*> ExecArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // exec's signature wants char* although it does not write to the words, hence the cast.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

}  // namespace

Started Start(const std::vector<std::string>& argv, const Launch& launch) {
  Started started;
  std::vector<std::string> words = launch.wrapper;
  // The wrapper goes first and so becomes the program exec looks up: {"strace", "-f"} before
  // {"ls"} runs strace -f ls.
  words.insert(words.end(), argv.begin(), argv.end());
  int out_pipe[2], err_pipe[2];
  // Without close-on-exec, a program started meanwhile would inherit the write ends, and Finish
  // would wait for its end too. An early return leaves pid at -1, which Finish answers with status
  // -1.
  if (words.empty() || ::pipe2(out_pipe, O_CLOEXEC) != 0) return started;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return started;
  }
  std::vector<char*> args = ExecArgs(words);
  // The added names first: where a name comes twice, the first counts.
  static const char* const kCron[] = {"PATH=/usr/bin:/bin", "SHELL=/bin/sh", "HOME=/",
                                      "LOGNAME=board"};
  // For kEmpty neither branch below adds anything, so only the names in launch.env are passed.
  std::vector<char*> environment;
  for (const std::string& e : launch.env) environment.push_back(const_cast<char*>(e.c_str()));
  if (launch.environment == Environment::kCron) {
    for (const char* e : kCron) environment.push_back(const_cast<char*>(e));
  } else if (launch.environment == Environment::kInherited) {
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  }
  environment.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();  // no controlling terminal
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = launch.stdout_full ? ::open("/dev/full", O_WRONLY) : out_pipe[1];
    // The copies dup2 makes do not carry close-on-exec, so 0, 1 and 2 stay open across exec.
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(122);
    }
    ::close_range(3, ~0U, 0);
    if (!launch.dir.empty() && ::chdir(launch.dir.c_str()) != 0) ::_exit(120);
    // Done before the change of user, since raising a hard limit takes a privilege that setuid may
    // give up.
    if (launch.open_files > 0) {
      const rlimit limit{launch.open_files, launch.open_files};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(121);
    }
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    if (launch.uid >= 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(launch.uid)) != 0 ||
         ::setuid(static_cast<uid_t>(launch.uid)) != 0)) {
      ::_exit(121);
    }
    ::execvpe(args[0], args.data(), environment.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return started;
  }
  started.pid = pid;
  started.out = out_pipe[0];
  started.err = err_pipe[0];
  return started;
}

Captured Finish(const Started& started) {
  Captured c;
  if (started.pid < 0) return c;
  // Both pipes at once, so that a full one never holds the program up.
  pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
  std::string* into[2] = {&c.out, &c.err};
  int open_pipes = 2;
  while (open_pipes > 0 && ::poll(fds, 2, -1) >= 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  ::waitpid(started.pid, &status, 0);
  c.wait_status = status;
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

Captured Run(const std::vector<std::string>& argv, const Launch& launch) {
  return Finish(Start(argv, launch));
}

Captured RunCommand(const std::vector<std::string>& argv, const std::string& dir,
                    const std::vector<std::string>& env) {
  Launch launch;
  launch.dir = dir;
  launch.env = env;
  return Run(argv, launch);
}

int RunPlain(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<char*> args = ExecArgs(argv);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // Empty PATH entries, which a shell takes as the current directory, are passed over.
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

pid_t FirstChild(pid_t pid) {
  const std::string children =
      ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  // The kernel lists the pids separated by spaces and atoi stops at the first: "4711 4712 " gives
  // 4711. An empty or unreadable list gives 0.
  return static_cast<pid_t>(std::atoi(children.c_str()));
}

}  // namespace zuntest
