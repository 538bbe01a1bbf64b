#include "tests/test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "app/shell.h"
#include "console/console.h"

namespace zuntest {
namespace {

// Whether the user nobody may run `path`; only root can ask, by becoming that user.
bool NobodyMayRun(const char* path) {
  if (::geteuid() != 0) return true;  // then no test runs anything as another user
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool may = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                     ::access(path, X_OK) == 0;
    ::_exit(may ? 0 : 1);
  }
  int status = -1;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The copies RunnableByAnyone made, removed when the test process ends.
struct RunnableCopies {
  ~RunnableCopies() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  std::mutex lock;
  std::string dir;
  std::map<std::string, std::string> copies;  // built path -> copy
};

}  // namespace

const char* RunnableByAnyone(const char* path) {
  static RunnableCopies made;
  std::lock_guard<std::mutex> hold(made.lock);
  if (auto it = made.copies.find(path); it != made.copies.end()) return it->second.c_str();
  std::string& runnable = made.copies[path];
  runnable = path;
  if (NobodyMayRun(path)) return runnable.c_str();
  if (made.dir.empty()) {
    std::string pattern = "/tmp/zuncolor-programs-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || ::chmod(pattern.c_str(), 0755) != 0) {
      ADD_FAILURE() << "cannot make a directory for programs under /tmp: " << std::strerror(errno);
      return runnable.c_str();
    }
    made.dir = pattern;
  }
  const std::string copy = made.dir + "/" + std::filesystem::path(path).filename().string();
  std::error_code error;
  std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing, error);
  if (error || ::chmod(copy.c_str(), 0755) != 0) {
    ADD_FAILURE() << "cannot copy " << path << " to " << copy << ": " << error.message();
    return runnable.c_str();
  }
  runnable = copy;
  return runnable.c_str();
}

// Resolved before any test forks: a child that asked for itself, after dropping root or
// before an exec, would get the unreachable path or a copy that nothing removes.
const bool programs_resolved = [] {
  RunnableByAnyone(ZUN_BUILT_ZUNCOLOR);
  RunnableByAnyone(ZUN_BUILT_GENUSERLST);
  RunnableByAnyone(ZUN_BUILT_NO_TMPFILE);
  return true;
}();

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/zuncolor-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

long ThreadCount() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks));
}

void HostTest::SetUp() {
  machine = std::make_unique<host::ScriptedHost>(drive.path());
  console::AttachHost(*machine);
  app::ResetState();
}

void HostTest::TearDown() { machine->Close(); }

host::ScriptedHost& HostTest::FreshMachine() {
  machine = std::make_unique<host::ScriptedHost>(drive.path());
  console::AttachHost(*machine);
  return *machine;
}

void HostTest::Keys(std::initializer_list<host::Key> keys, double at_s) {
  for (const host::Key& key : keys) machine->AddKey(at_s, key);
}

void HostTest::Type(const std::string& text, double at_s) { machine->AddText(at_s, text); }

int HostTest::RunProgram(bool may_run_out) {
  int status = -1;
  try {
    status = app::Run(*machine, failure);
  } catch (const host::ScriptExhausted&) {
    ran_out = true;
  }
  if (!may_run_out) {
    EXPECT_FALSE(ran_out) << "the script ran out of keys before EXIT";
  }
  return status;
}

Started Start(const std::vector<std::string>& argv, const Launch& launch) {
  Started started;
  std::vector<std::string> words = launch.wrapper;
  words.insert(words.end(), argv.begin(), argv.end());
  int out_pipe[2], err_pipe[2];
  if (words.empty() || ::pipe2(out_pipe, O_CLOEXEC) != 0) return started;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return started;
  }
  std::vector<char*> args;
  for (const std::string& word : words) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  // The added names first: where a name comes twice, the first counts.
  static const char* const kCron[] = {"PATH=/usr/bin:/bin", "SHELL=/bin/sh", "HOME=/",
                                      "LOGNAME=board"};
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
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err_pipe[1], 2) < 0) {
      ::_exit(122);
    }
    ::close_range(3, ~0U, 0);
    if (!launch.dir.empty() && ::chdir(launch.dir.c_str()) != 0) ::_exit(120);
    if (launch.open_files > 0) {
      const rlimit limit{launch.open_files, launch.open_files};
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(121);
    }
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
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

Captured Run(const std::vector<std::string>& argv, const Launch& launch) {
  return Finish(Start(argv, launch));
}

Captured RunDetached(const std::vector<std::string>& args, const std::string& dir, int uid,
                     Environment environment) {
  std::vector<std::string> argv = {ZUNCOLOR_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Launch launch;
  launch.dir = dir;
  launch.uid = uid;
  launch.environment = environment;
  return Run(argv, launch);
}

std::string Lacks(std::initializer_list<std::string> needs) {
  for (const std::string& need : needs) {
    if (need == "root") {
      if (::geteuid() != 0) return "needs root to run the binary as another user or to mount";
    } else if (::access(("/usr/bin/" + need).c_str(), X_OK) != 0) {
      return need + " is not installed";
    }
  }
  return "";
}

pid_t FirstChild(pid_t pid) {
  const std::string children =
      ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return static_cast<pid_t>(std::atoi(children.c_str()));
}

Captured RunCommand(const std::vector<std::string>& argv, const std::string& dir,
                    const std::vector<std::string>& env) {
  Launch launch;
  launch.dir = dir;
  launch.env = env;
  return Run(argv, launch);
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::vector<host::Key> StartKeys(const std::string& sound_answer) {
  std::vector<host::Key> keys = {" "};
  for (char c : sound_answer) keys.push_back(host::Key::Byte(c));
  keys.push_back("\r");
  return keys;
}

namespace {

bool FallingSweepAt(const std::vector<host::ToneEvent>& tones, std::size_t i) {
  if (i + 10 > tones.size()) return false;
  for (std::size_t k = 0; k < 10; ++k) {
    if (tones[i + k].freq_hz != 2965 - 35 * static_cast<int>(k)) return false;
  }
  return true;
}

}  // namespace

std::string SweepKinds(const std::vector<host::ToneEvent>& tones) {
  std::string kinds;
  for (std::size_t i = 0; i < tones.size(); i += 10) {
    bool rising = i + 10 <= tones.size();
    for (std::size_t k = 0; rising && k < 10; ++k) {
      rising = tones[i + k].freq_hz == 2650 + 35 * static_cast<int>(k);
    }
    kinds += FallingSweepAt(tones, i) ? 'F' : rising ? 'R' : '?';
  }
  return kinds;
}

int ErrorSweeps(const std::vector<host::ToneEvent>& tones, std::size_t from) {
  int sweeps = 0;
  for (std::size_t i = from; FallingSweepAt(tones, i); i += 10) ++sweeps;
  return sweeps;
}

std::size_t FirstErrorSweep(const std::vector<host::ToneEvent>& tones) {
  for (std::size_t i = 0; i < tones.size(); ++i) {
    if (FallingSweepAt(tones, i)) return i;
  }
  return tones.size();
}

}  // namespace zuntest

namespace host {

void PrintTo(const Key& key, std::ostream* out) {
  if (key.None()) {
    *out << "no key";
  } else if (key.IsExtended()) {
    *out << "scan " << static_cast<int>(key.ScanCode());
  } else if (key.IsByte('\r')) {
    *out << "Enter";
  } else {
    *out << "byte " << static_cast<int>(static_cast<unsigned char>(key.AsByte()));
  }
}

}  // namespace host
