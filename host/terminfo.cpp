#include "host/terminfo.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>

#include "host/key_decoder.h"

namespace host {
namespace {

// A string capability of the terminal, or null when it has none. tigetstr gives null for a
// capability the terminal lacks and -1 for a name that is no string.
const char* StringCapability(const char* name) {
  const char* value = ::tigetstr(const_cast<char*>(name));
  return value == reinterpret_cast<const char*>(-1) ? nullptr : value;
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
  static const std::pair<const char*, Scan> kNames[] = {
      {"kcuu1", Scan::kUp},    {"kcud1", Scan::kDown}, {"kcub1", Scan::kLeft},
      {"kcuf1", Scan::kRight}, {"kich1", Scan::kIns},  {"kdch1", Scan::kDel},
      {"khome", Scan::kHome},  {"kend", Scan::kEnd},   {"kpp", Scan::kPgUp},
      {"knp", Scan::kPgDn},    {"kf1", Scan::kF1},     {"kf2", Scan::kF2},
      {"kf3", Scan::kF3},      {"kf4", Scan::kF4},     {"kf5", Scan::kF5},
      {"kf6", Scan::kF6},      {"kf7", Scan::kF7},     {"kf8", Scan::kF8},
      {"kf9", Scan::kF9},      {"kf10", Scan::kF10}};
  for (const auto& [name, code] : kNames) {
    const char* value = StringCapability(name);
    if (value != nullptr && value[0] == '\x1b') info.keys.emplace_back(value, Key::Extended(code));
  }
  info.colors = ::tigetnum(const_cast<char*>("colors"));
  info.can_move_cursor = StringCapability("cup") != nullptr;
  return info;
}

}  // namespace host
