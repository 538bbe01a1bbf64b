// zuncolor: gives every user of a ZUN board the colour scheme of the first user record.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/shell.h"
#include "host/terminal_host.h"

namespace {

constexpr char kUsage[] =
    "Usage: zuncolor [--help | --version]\n"
    "\n"
    "Copies the colour block of the first record of a ZUN board's USER.LST into every\n"
    "record of a range you choose, after backing the file up to KORV.BAK in the current\n"
    "directory. Run it in the directory that serves as the board's drive C:, so that the\n"
    "default path C:\\ZUN\\GFILES\\USER.LST names the board's user file.\n"
    "\n"
    "Menu: L load a file, W choose the records (* all, N one, A:B a run), C change,\n"
    "U undo from KORV.BAK, E exit. Arrows and Enter also pick; in a field, Left, Right,\n"
    "Ins, Del and Backspace edit and Enter accepts.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
      std::puts("zuncolor 2.6");
      return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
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
