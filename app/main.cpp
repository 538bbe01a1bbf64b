// zuncolor: gives every user of a ZUN board the colour scheme of the first user record.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch.h"
#include "app/shell.h"
#include "console/console.h"
#include "host/batch/batch_host.h"
#include "host/cp437.h"
#include "host/end_signals.h"
#include "host/message.h"
#include "host/terminal/terminal_host.h"
#include "userfile/loadfile.h"
#include "userfile/userfile.h"

namespace {

constexpr char kVersion[] =
    "zuncolor 2.6\n"
    "Copyright (C) 2026-2027 The zuncolor developers.\n"
    "License MIT: <https://opensource.org/license/mit>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
constexpr char kUsage[] =
    "Usage: zuncolor [-h | --help | -V | --version]\n"
    "       zuncolor --change RANGE [--file PATH] [--quiet]\n"
    "       zuncolor --undo [--file PATH] [--quiet]\n"
    "       zuncolor --check [RANGE] [--file PATH] [--list | --quiet]\n"
    "       zuncolor --list-backups\n"
    "\n"
    "Copies the colour block of the first record of a ZUN board's USER.LST into\n"
    "every record of a range you choose, after backing the file up to KORV.BAK in\n"
    "the current directory. Run it in the directory that serves as the board's\n"
    "drive C:, so that the default path C:\\ZUN\\GFILES\\USER.LST names the board's\n"
    "user file.\n"
    "\n"
    "Menu: L load a file, W choose the records (* all, N one, A:B a run), C change,\n"
    "U undo from KORV.BAK, E exit. Arrows and Enter also pick; in a field, Left,\n"
    "Right, Ins, Del and Backspace edit and Enter accepts. Ctrl-C ends the program.\n"
    "\n"
    "  -h, --help     show this text and end\n"
    "  -V, --version  show the version and end\n"
    "\n"
    "For scripts and cron, the batch commands ask nothing and show no screen, in a\n"
    "terminal or not:\n"
    "  --change RANGE back up the file to KORV.BAK, then write record 0's colours\n"
    "                 into RANGE; only blocks that differ are written, and a run\n"
    "                 with none to write makes no backup\n"
    "  --undo         put back the newest of KORV.BAK and KORV.BA1 made from the file\n"
    "  --check [RANGE]\n"
    "                 write nothing: count the records of RANGE (default *) whose\n"
    "                 colours differ from record 0's\n"
    "  --list         with --check: the numbers of those records instead, one a line\n"
    "  --list-backups which file each of KORV.BAK and KORV.BA1 was made from, and when\n"
    "  --file PATH    the user file, as the LOAD FILE field reads it (at most 40\n"
    "                 characters); default C:\\ZUN\\GFILES\\USER.LST\n"
    "  --quiet        no report and no warning; a failure is still said\n"
    "RANGE is * (all), N (record N) or A:B (records A to B), in decimal, A at most B,\n"
    "anywhere among the options. A range that holds no record of the file is refused;\n"
    "one that runs past the last record ends there. A long option may be cut short\n"
    "while it stays the only one it can be; -- ends the options.\n"
    "A failure prints its message and reason on standard error. Exit status: 0 done,\n"
    "1 failed, 2 a bad command line or range; --check: 0 no record of the range\n"
    "differs, 1 some differ, 2 no answer (as cmp). A nightly job, as a crontab whose\n"
    "PATH finds the program by either way of installing it:\n"
    "  PATH=/usr/local/bin:/usr/bin:/bin\n"
    "  15 3 * * *  cd /srv/board && zuncolor --change '*' --quiet\n";

// What the command line asks for.
struct Options {
  bool help = false;
  bool version = false;
  bool change = false;
  bool undo = false;
  bool check = false;
  bool list = false;
  bool list_backups = false;
  bool quiet = false;
  bool has_file = false;
  bool has_range = false;
  std::string range;
  std::string file;
};

// An option: a flag it sets, and for one that takes a value, where the value goes.
struct OptionSpec {
  std::string_view long_name;
  std::string_view short_name;
  bool Options::*flag;
  std::string Options::*value;
  // RANGE: given as --change=RANGE, or as a word of its own anywhere among the options.
  bool value_optional = false;
};

// Every option, one row each.
constexpr OptionSpec kOptions[] = {
    {"--help", "-h", &Options::help, nullptr},
    {"--version", "-V", &Options::version, nullptr},
    {"--change", "", &Options::change, &Options::range, true},
    {"--undo", "", &Options::undo, nullptr},
    {"--check", "", &Options::check, &Options::range, true},
    {"--list", "", &Options::list, nullptr},
    {"--list-backups", "", &Options::list_backups, nullptr},
    {"--file", "", &Options::has_file, &Options::file},
    {"--quiet", "", &Options::quiet, nullptr},
};
constexpr int kOptionCount = sizeof kOptions / sizeof kOptions[0];

// Writes all of `text` to `fd`, going on where a signal cut a write short; 0, or the
// errno of the failure.
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// One message on standard error, "zuncolor: " first. For a terminal it is broken between
// words at the terminal's width; a log or a script gets it as one line. Nowhere to report
// its own failure.
void Say(std::string_view message) {
  (void)WriteAll(STDERR_FILENO, host::WrapWords("zuncolor: " + std::string(message),
                                                host::TerminalColumns(STDERR_FILENO)) +
                                    "\n");
}

// An argument as the message shows it: no control character or undecodable byte of it
// reaches the terminal.
std::string Shown(std::string_view word) { return host::Quotable(word); }

// getopt_long's code for a long option: past every byte, so that none is taken for a short one.
constexpr int kLongCode = 0x100;

// The row of the option that getopt_long gave `code` for.
const OptionSpec* SpecOf(int code) {
  if (code >= kLongCode) return &kOptions[code - kLongCode];
  for (const OptionSpec& spec : kOptions) {
    if (!spec.short_name.empty() && code == spec.short_name[1]) return &spec;
  }
  return nullptr;
}

// Why getopt_long refused the word before `next`: unknown, cut short to more than one
// option, or a value where none goes.
std::string Refusal(char** argv, int next) {
  if (optopt >= kLongCode) {
    return "option '" + std::string(SpecOf(optopt)->long_name) + "' takes no value";
  }
  if (optopt != 0)
    return "unknown option '-" + Shown(std::string(1, static_cast<char>(optopt))) + "'";
  std::string_view word = argv[next - 1];
  word = word.substr(0, word.find('='));
  std::string candidates;
  for (const OptionSpec& spec : kOptions) {
    if (word.size() > 2 && spec.long_name.starts_with(word)) {
      candidates += (candidates.empty() ? "" : ", ") + std::string(spec.long_name);
    }
  }
  if (candidates.find(',') != std::string::npos) {
    return "option '" + Shown(word) + "' is ambiguous: " + candidates;
  }
  return "unknown option '" + Shown(word) + "'";
}

// Reads the whole command line before anything acts, so that a mistyped word runs nothing.
// Options as getopt_long reads them, cut short or not, up to a `--`; RANGE is any word that
// is no option. False, with the message in `error`, at the first word that is wrong.
bool ParseArguments(int argc, char** argv, Options& options, std::string& error) {
  ::option long_options[kOptionCount + 1] = {};
  std::string short_options = "-:";  // every word in order; a missing value told apart
  for (int i = 0; i < kOptionCount; ++i) {
    const OptionSpec& spec = kOptions[i];
    const int takes = spec.value == nullptr ? no_argument
                      : spec.value_optional ? optional_argument
                                            : required_argument;
    // The names are literals, so what follows the dashes ends where they do.
    long_options[i] = {spec.long_name.data() + 2, takes, nullptr, kLongCode + i};
    if (!spec.short_name.empty()) short_options += spec.short_name[1];
  }
  opterr = 0;
  optind = 0;
  std::vector<std::string_view> operands;
  for (int code;
       (code = ::getopt_long(argc, argv, short_options.c_str(), long_options, nullptr)) != -1;) {
    if (code == 1) {
      operands.push_back(optarg);
      continue;
    }
    if (code == '?') {
      error = Refusal(argv, optind);
      return false;
    }
    const OptionSpec* match = SpecOf(code == ':' ? optopt : code);
    if (code == ':') {
      error = "option '" + std::string(match->long_name) + "' needs a value";
      return false;
    }
    if (options.*(match->flag)) {
      error = "option '" + std::string(match->long_name) + "' given twice";
      return false;
    }
    options.*(match->flag) = true;
    if (match->value != nullptr && optarg != nullptr) {
      options.*(match->value) = optarg;
      if (match->value_optional) options.has_range = true;
    }
  }
  for (int i = optind; i < argc; ++i) operands.push_back(argv[i]);
  for (const std::string_view operand : operands) {
    if (!(options.change || options.check) || options.has_range) {
      error = "unexpected argument '" + Shown(operand) + "'";
      return false;
    }
    options.range = std::string(operand);
    options.has_range = true;
  }
  const int commands = options.change + options.undo + options.check;
  if (commands > 1) {
    error = "give only one of --change, --undo and --check";
    return false;
  }
  if (options.change && !options.has_range) {
    error = "option '--change' needs a RANGE";
    return false;
  }
  if (options.list_backups && (commands > 0 || options.has_file || options.list)) {
    error = "--list-backups goes alone";
    return false;
  }
  if (commands == 0 && (options.has_file || options.quiet)) {
    error = "--file and --quiet go with --change, --undo or --check";
    return false;
  }
  if (options.list && !options.check) {
    error = "--list goes with --check";
    return false;
  }
  if (options.list && options.quiet) {
    error = "give only one of --list and --quiet";
    return false;
  }
  return true;
}

// Standard output as coreutils treat it: text that cannot be written is a failure, with
// the cause on standard error.
class Output {
 public:
  void Put(std::string_view text) {
    pending_ += text;
    if (pending_.size() >= kBufferBytes) Write();
  }
  // Writes what is left; false, with the cause said, when some of it could not be written.
  bool Done() {
    Write();
    if (error_ == 0) return true;
    Say(std::string("write error: ") + std::strerror(error_));
    return false;
  }

 private:
  static constexpr std::size_t kBufferBytes = 64 * 1024;
  void Write() {
    if (error_ == 0) error_ = WriteAll(STDOUT_FILENO, pending_);
    pending_.clear();
  }
  std::string pending_;
  int error_ = 0;
};

int RunWithoutTerminal(const Options& options) {
  app::BatchRequest request;
  request.command = options.change         ? app::BatchCommand::kChange
                    : options.undo         ? app::BatchCommand::kUndo
                    : options.list_backups ? app::BatchCommand::kListBackups
                                           : app::BatchCommand::kCheck;
  // Typed into a field these would be code page 437; the command line is UTF-8.
  request.range = options.has_range ? host::Utf8ToCp437(options.range) : std::string("*");
  request.list = options.list;
  request.path =
      options.has_file ? host::Utf8ToCp437(options.file) : std::string(userfile::kDefaultUserPath);
  if (request.path.size() > static_cast<std::size_t>(userfile::kMaxPathLength)) {
    Say("--file: a path of at most " + std::to_string(userfile::kMaxPathLength) +
        " characters, as LOAD FILE takes");
    return app::kBatchRefused;
  }
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    Say("cannot tell the current directory");
    return options.check ? app::kCheckTrouble : app::kBatchFailed;
  }
  host::BatchHost machine(cwd);
  app::BatchOutput result;
  int status = app::kBatchFailed;
  try {
    status = app::RunBatch(machine, request, result);
  } catch (const console::ProgramEnd& end) {  // an end signal stopped the change or the undo
    if (!end.words.empty()) Say(host::Cp437ToUtf8(end.words));
    host::EndBySignal(end.signal);
  }
  // Code page 437 back to UTF-8, which also shows control bytes as their glyphs.
  Output out;
  if (!result.report.empty() && !options.quiet) {
    // Line by line: the table would show a line end as its glyph.
    std::size_t start = 0;
    while (start <= result.report.size()) {
      std::size_t end = result.report.find('\n', start);
      if (end == std::string::npos) end = result.report.size();
      out.Put(host::Cp437ToUtf8(result.report.substr(start, end - start)) + "\n");
      start = end + 1;
    }
  }
  if (!result.warning.empty() && !options.quiet) Say(host::Cp437ToUtf8(result.warning));
  if (!result.error.empty()) Say(host::Cp437ToUtf8(result.error));
  if (!out.Done()) {
    if (options.check) return app::kCheckTrouble;
    if (status == app::kBatchDone) status = app::kBatchFailed;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, options, error)) {
    Say(error);
    (void)WriteAll(STDERR_FILENO, "Try 'zuncolor --help'.\n");
    return 2;
  }
  if (options.help || options.version) {
    Output out;
    out.Put(options.help ? kUsage : kVersion);
    return out.Done() ? 0 : 1;
  }
  if (options.change || options.undo || options.check || options.list_backups) {
    return RunWithoutTerminal(options);
  }
  auto terminal = host::TerminalHost::Open(error);
  if (!terminal) {
    Say(error);
    return 2;
  }
  std::string failure;
  int status;
  try {
    status = app::Run(*terminal, failure);
  } catch (const console::ProgramEnd& end) {  // an end signal stopped CHANGE or UNDO
    terminal.reset();
    if (!end.words.empty()) Say(host::Cp437ToUtf8(end.words));
    host::EndBySignal(end.signal);
  } catch (const std::exception& e) {
    failure = e.what();
    status = 1;
  }
  terminal.reset();
  if (!failure.empty()) Say(failure);
  return status;
}
