// What the fuzz targets share: a scripted host bound to the console, silent.
#pragma once

#include <cstdlib>

#include "host/testing/scripted_host.h"

namespace zunfuzz {

// A fresh scripted host on the system's temporary directory, attached to the console, with
// the program's state at its start-up values.
host::ScriptedHost& FreshHost();

// Stops the run with a message when an oracle does not hold.
#define ZUN_FUZZ_CHECK(condition)                                                      \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      __builtin_printf("oracle failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

}  // namespace zunfuzz
