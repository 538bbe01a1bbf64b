// zuncolor: gives every user of a ZUN board the colour scheme of the first user record.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "app/shell.h"
#include "host/terminal_host.h"

namespace {

constexpr char kVersion[] = "zuncolor 2.6\n";
constexpr char kUsage[] =
    "Usage: zuncolor [-h | --help | -V | --version]\n"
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
    "  -V, --version  show the version and end\n";

// What the command line asks for.
struct Options {
  bool help = false;
  bool version = false;
};

struct OptionSpec {
  std::string_view long_name;
  std::string_view short_name;
  bool Options::*flag;
};

// Every option, one row each.
constexpr OptionSpec kOptions[] = {
    {"--help", "-h", &Options::help},
    {"--version", "-V", &Options::version},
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
    const std::string_view word = argv[i];
    const OptionSpec* match = nullptr;
    for (const OptionSpec& spec : kOptions) {
      if (word == spec.long_name || word == spec.short_name) match = &spec;
    }
    if (match == nullptr) {
      error = (word.starts_with('-') ? "unknown option '" : "unexpected argument '") + Shown(word) +
              "'";
      return false;
    }
    options.*(match->flag) = true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseArguments(argc, argv, options, error)) {
    std::fprintf(stderr, "zuncolor: %s\nTry 'zuncolor --help'.\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(kVersion, stdout);
    return 0;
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
