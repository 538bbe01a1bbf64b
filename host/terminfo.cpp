#include "host/terminfo.h"

#include <curses.h>
#include <term.h>

#include "host/key_decoder.h"

namespace host {

int ReadTerminfo(int tty_fd, std::vector<std::pair<std::string, Key>>& keys) {
  int error = 0;
  if (::setupterm(nullptr, tty_fd, &error) != OK) return 8;
  static const std::pair<const char*, Scan> kNames[] = {
      {"kcuu1", Scan::kUp},    {"kcud1", Scan::kDown}, {"kcub1", Scan::kLeft},
      {"kcuf1", Scan::kRight}, {"kich1", Scan::kIns},  {"kdch1", Scan::kDel},
      {"khome", Scan::kHome},  {"kend", Scan::kEnd},   {"kpp", Scan::kPgUp},
      {"knp", Scan::kPgDn},    {"kf1", Scan::kF1},     {"kf2", Scan::kF2},
      {"kf3", Scan::kF3},  {"kf4", Scan::kF4}, {"kf5", Scan::kF5},
      {"kf6", Scan::kF6},  {"kf7", Scan::kF7}, {"kf8", Scan::kF8},
      {"kf9", Scan::kF9},  {"kf10", Scan::kF10}};
  for (const auto& [name, code] : kNames) {
    const char* value = ::tigetstr(const_cast<char*>(name));
    if (value == nullptr || value == reinterpret_cast<const char*>(-1) || value[0] != '\x1b') {
      continue;
    }
    keys.emplace_back(value, Key::Extended(code));
  }
  return ::tigetnum(const_cast<char*>("colors"));
}

}  // namespace host
