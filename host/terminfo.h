// What terminfo says of the terminal. Kept apart: the terminfo header defines macros with
// common names.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace host {

// The number of colours of $TERM (8 when terminfo does not know the terminal), and in
// `keys` its own key strings paired with their DOS keys.
int ReadTerminfo(int tty_fd, std::vector<std::pair<std::string, Key>>& keys);

}  // namespace host
