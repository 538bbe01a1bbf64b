/*
 * Replaces the scripted host and resets the shared program state, so that each fuzz input starts
 * afresh.
 */
#include "fuzz/fuzz_support.h"

#include <memory>

#include "console/console.h"
#include "console/sound.h"
#include "userfile/userfile.h"

namespace zunfuzz {

host::ScriptedHost& FreshHost() {
  static std::unique_ptr<host::ScriptedHost> machine;
  // This destroys the previous host: references from earlier calls dangle, and the console must be
  // attached again before use.
  machine = std::make_unique<host::ScriptedHost>("/tmp");
  console::AttachHost(*machine);
  userfile::ResetState();
  console::SoundOn = 0;
  return *machine;
}

}  // namespace zunfuzz
