#include "fuzz/fuzz_support.h"

#include <memory>

#include "ui/console.h"
#include "ui/sound.h"
#include "userfile/userfile.h"

namespace zunfuzz {

host::ScriptedHost& FreshHost() {
  static std::unique_ptr<host::ScriptedHost> machine;
  machine = std::make_unique<host::ScriptedHost>("/tmp");
  ui::AttachHost(*machine);
  userfile::ResetState();
  ui::SoundOn = 0;
  return *machine;
}

}  // namespace zunfuzz
