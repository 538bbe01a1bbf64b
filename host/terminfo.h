// What terminfo says of the terminal. Kept apart: the terminfo header defines macros with
// common names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace host {

// What the program needs to know of $TERM. A terminal that terminfo does not know counts as
// ANSI: 8 colours and cursor addressing.
struct TerminalInfo {
  // $TERM as given; empty when unset.
  std::string name;
  // Below 8 (terminfo gives -1 when the entry names none) means monochrome.
  int colors = 8;
  // Whether the entry has "cup"; without it no full screen can be drawn.
  bool can_move_cursor = true;
  // The terminal's own key strings paired with their DOS keys.
  std::vector<std::pair<std::string, Key>> keys;
};

// Looks $TERM up in terminfo for the terminal on `tty_fd`. Writes nothing to the terminal.
TerminalInfo ReadTerminfo(int tty_fd);

}  // namespace host
