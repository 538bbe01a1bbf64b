#include "host/terminfo.h"

#include <curses.h>
#include <term.h>

#include "host/key_decoder.h"

namespace host {

int ReadTerminfo(int tty_fd, std::vector<std::pair<std::string, std::string>>& keys) {
  int error = 0;
  if (::setupterm(nullptr, tty_fd, &error) != OK) return 8;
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
    keys.emplace_back(value, ExtendedKey(code));
  }
  return ::tigetnum(const_cast<char*>("colors"));
}

}  // namespace host
