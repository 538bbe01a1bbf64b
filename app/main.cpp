// zuncolor: gives every user of a ZUN board the colour scheme of the first user record.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "app/batch.h"
#include "app/shell.h"
#include "host/batch_host.h"
#include "host/cp437.h"
#include "host/terminal_host.h"
#include "userfile/userfile.h"

namespace {

constexpr char kVersion[] = "zuncolor 2.6\n";
constexpr char kUsage[] =
    "Usage: zuncolor [-h | --help | -V | --version]\n"
    "       zuncolor --change RANGE [--file PATH] [--quiet]\n"
    "       zuncolor --undo [--file PATH] [--quiet]\n"
    "       zuncolor --check [RANGE] [--file PATH] [--list | --quiet]\n"
    "       zuncolor --list-backups\n"
    "\n"
    "Copies the colour block of the first record of a ZUN board's USER.LST into every\n"
    "record of a range you choose, after backing the file up to KORV.BAK in the current\n"
    "directory. Run it in the directory that serves as the board's drive C:, so that the\n"
    "default path C:\\ZUN\\GFILES\\USER.LST names the board's user file.\n"
    "\n"
    "Menu: L load a file, W choose the records (* all, N one, A:B a run), C change,\n"
    "U undo from KORV.BAK, E exit. Arrows and Enter also pick; in a field, Left, Right,\n"
    "Ins, Del and Backspace edit and Enter accepts. Ctrl-C ends the program.\n"
    "\n"
    "  -h, --help     show this text and end\n"
    "  -V, --version  show the version and end\n"
    "\n"
    "Without a terminal, for scripts and cron (nothing is asked, nothing shown):\n"
    "  --change RANGE back up the file to KORV.BAK, then write record 0's colours into\n"
    "                 RANGE, read as WHO TO CHANGE reads it: * all, N one, A:B a run\n"
    "  --undo         put back the newest of KORV.BAK and KORV.BA1 made from the file\n"
    "  --check [RANGE]\n"
    "                 write nothing: count the records of RANGE (default *) whose\n"
    "                 colours differ from record 0's\n"
    "  --list         with --check: the numbers of those records instead, one a line\n"
    "  --list-backups which file each of KORV.BAK and KORV.BA1 was made from, and when\n"
    "  --file PATH    the user file, as the LOAD FILE field reads it (at most 40\n"
    "                 characters); default C:\\ZUN\\GFILES\\USER.LST\n"
    "  --quiet        no line on standard output\n"
    "A failure prints its message and reason on standard error. A range that holds no\n"
    "record of the file is refused. Exit status: 0 done, 1 failed, 2 a bad command line\n"
    "or range; --check: 0 no record of the range differs, 1 some differ, 2 no answer\n"
    "(as cmp). A nightly job, from the board's directory (cron's PATH has no\n"
    "/usr/local/bin):\n"
    "  cd /srv/board && { /usr/local/bin/zuncolor --check --quiet ||\n"
    "                     /usr/local/bin/zuncolor --change '*' --quiet; }\n";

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
  std::string range;
  std::string check_range;
  std::string file;
};

// An option: a flag it sets, and for one that takes a value, where the value goes.
struct OptionSpec {
  std::string_view long_name;
  std::string_view short_name;
  bool Options::*flag;
  std::string Options::*value;
  // The value may be left out; the next word is taken for it unless it starts with '-',
  // which no range that WHO TO CHANGE takes does.
  bool value_optional = false;
};

// Every option, one row each.
constexpr OptionSpec kOptions[] = {
    {"--help", "-h", &Options::help, nullptr},
    {"--version", "-V", &Options::version, nullptr},
    {"--change", "", &Options::change, &Options::range},
    {"--undo", "", &Options::undo, nullptr},
    {"--check", "", &Options::check, &Options::check_range, true},
    {"--list", "", &Options::list, nullptr},
    {"--list-backups", "", &Options::list_backups, nullptr},
    {"--file", "", &Options::has_file, &Options::file},
    {"--quiet", "", &Options::quiet, nullptr},
};

// An argument as the message shows it: control bytes escaped, so none reaches the terminal.
std::string Shown(std::string_view word) {
  std::string shown;
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

// Reads the whole command line before anything acts, so that a mistyped word runs nothing.
// False, with the message in `error`, at the first word that is no option.
bool ParseArguments(int argc, char** argv, Options& options, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    std::string_view value;
    bool inline_value = false;
    if (const std::size_t equals = word.find('='); word.starts_with("--") && equals != word.npos) {
      value = word.substr(equals + 1);
      word = word.substr(0, equals);
      inline_value = true;
    }
    const OptionSpec* match = nullptr;
    for (const OptionSpec& spec : kOptions) {
      if (word == spec.long_name || (!spec.short_name.empty() && word == spec.short_name)) {
        match = &spec;
      }
    }
    if (match == nullptr) {
      error = (word.starts_with('-') ? "unknown option '" : "unexpected argument '") + Shown(word) +
              "'";
      return false;
    }
    if (options.*(match->flag)) {
      error = "option '" + std::string(match->long_name) + "' given twice";
      return false;
    }
    if (match->value == nullptr && inline_value) {
      error = "option '" + std::string(match->long_name) + "' takes no value";
      return false;
    }
    if (match->value != nullptr && !inline_value && match->value_optional) {
      if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with('-')) value = argv[++i];
    } else if (match->value != nullptr && !inline_value) {
      if (i + 1 >= argc) {
        error = "option '" + std::string(match->long_name) + "' needs a value";
        return false;
      }
      value = argv[++i];
    }
    options.*(match->flag) = true;
    if (match->value != nullptr) options.*(match->value) = std::string(value);
  }
  const int commands = options.change + options.undo + options.check;
  if (commands > 1) {
    error = "give only one of --change, --undo and --check";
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

// The field of LOAD FILE takes at most this many characters, and so does --file.
constexpr std::size_t kMaxPathLength = 40;

// Standard output as coreutils treat it: text that cannot be written is a failure, with
// the cause on standard error.
class Output {
 public:
  void Put(std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && error_ == 0) {
      error_ = errno != 0 ? errno : EIO;
    }
  }
  // Flushes; false, with the cause said, when some of it could not be written.
  bool Done() {
    if (std::fflush(stdout) != 0 && error_ == 0) error_ = errno != 0 ? errno : EIO;
    if (std::ferror(stdout) && error_ == 0) error_ = EIO;
    if (error_ == 0) return true;
    std::fprintf(stderr, "zuncolor: write error: %s\n", std::strerror(error_));
    return false;
  }

 private:
  int error_ = 0;
};

int RunWithoutTerminal(const Options& options) {
  app::BatchRequest request;
  request.command = options.change         ? app::BatchCommand::kChange
                    : options.undo         ? app::BatchCommand::kUndo
                    : options.list_backups ? app::BatchCommand::kListBackups
                                           : app::BatchCommand::kCheck;
  // Typed into a field these would be code page 437; the command line is UTF-8.
  request.range = host::Utf8ToCp437(options.check ? options.check_range : options.range);
  request.list = options.list;
  request.path =
      options.has_file ? host::Utf8ToCp437(options.file) : std::string(userfile::kDefaultUserPath);
  if (request.path.size() > kMaxPathLength) {
    std::fprintf(stderr, "zuncolor: --file: a path of at most %zu characters, as LOAD FILE takes\n",
                 kMaxPathLength);
    return app::kBatchRefused;
  }
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    std::fputs("zuncolor: cannot tell the current directory\n", stderr);
    return options.check ? app::kCheckTrouble : app::kBatchFailed;
  }
  host::BatchHost machine(cwd);
  app::BatchOutput result;
  int status = app::RunBatch(machine, request, result);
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
  if (!result.warning.empty()) {
    std::fprintf(stderr, "zuncolor: %s\n", host::Cp437ToUtf8(result.warning).c_str());
  }
  if (!result.error.empty()) {
    std::fprintf(stderr, "zuncolor: %s\n", host::Cp437ToUtf8(result.error).c_str());
  }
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
    std::fprintf(stderr, "zuncolor: %s\nTry 'zuncolor --help'.\n", error.c_str());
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
    std::fprintf(stderr, "zuncolor: %s\n", error.c_str());
    return 2;
  }
  std::string failure;
  int status;
  try {
    status = app::Run(*terminal, failure);
  } catch (const std::exception& e) {
    failure = e.what();
    status = 1;
  }
  terminal.reset();
  if (!failure.empty()) std::fprintf(stderr, "zuncolor: %s\n", failure.c_str());
  return status;
}
