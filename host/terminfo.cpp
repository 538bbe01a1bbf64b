#include "host/terminfo.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>

#include "host/key_decoder.h"

namespace host {
namespace {

// tigetstr gives null for a capability the terminal lacks, -1 for a name that is no string.
bool HasString(const char* name) {
  const char* value = ::tigetstr(const_cast<char*>(name));
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

}  // namespace

TerminalInfo ReadTerminfo(int tty_fd) {
  TerminalInfo info;
  if (const char* term = std::getenv("TERM"); term != nullptr) info.name = term;
  int error = 0;
  // ERR with 1: the entry exists but curses will not drive it (hard copy, or marked generic);
  // its capabilities still tell whether it can move the cursor.
  if (::setupterm(nullptr, tty_fd, &error) != OK && (error != 1 || cur_term == nullptr)) {
    return info;
  }
  static const std::pair<const char*, int> kNames[] = {
      {"kcuu1", scan::kUp},    {"kcud1", scan::kDown}, {"kcub1", scan::kLeft},
      {"kcuf1", scan::kRight}, {"kich1", scan::kIns},  {"kdch1", scan::kDel},
      {"khome", scan::kHome},  {"kend", scan::kEnd},   {"kpp", scan::kPgUp},
      {"knp", scan::kPgDn},    {"kf1", scan::kF1},     {"kf2", scan::kF1 + 1},
      {"kf3", scan::kF1 + 2},  {"kf4", scan::kF1 + 3}, {"kf5", scan::kF1 + 4},
      {"kf6", scan::kF1 + 5},  {"kf7", scan::kF1 + 6}, {"kf8", scan::kF1 + 7},
      {"kf9", scan::kF1 + 8},  {"kf10", scan::kF1 + 9}};
  for (const auto& [name, code] : kNames) {
    const char* value = ::tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<const char*>(-1) || value[0] != '\x1b') {
      continue;
    }
    info.keys.emplace_back(value, ExtendedKey(code));
  }
  info.colors = ::tigetnum(const_cast<char*>("colors"));
  info.can_move_cursor = HasString("cup");
  return info;
}

}  // namespace host
