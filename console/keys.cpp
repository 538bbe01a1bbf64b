// Key intake: a key if one is waiting, a wait for one, and the rest of a paste dropped.
#include "console/console.h"
#include "console/console_internal.h"

namespace console {
namespace {

// The rest of a paste comes with its first bytes; a paste cut off ends after this long.
constexpr double kPasteRestWait_s = 1.0;

}  // namespace

host::Key InKey() {
  PresentScreen(false);
  return BoundHost().TakeKey();
}

host::Key WaitKey() {
  PresentScreen(true);
  for (;;) {
    const host::Key key = BoundHost().TakeKey();
    if (!key.None()) return key;
    BoundHost().Sleep(host::Host::kForever, true);
  }
}

host::Key DropPaste() {
  host::Host& machine = BoundHost();
  for (;;) {
    const host::Key key = machine.TakeKey();
    if (key.IsPasteEnd()) return {};
    if (!key.None() && !key.IsPasted()) return key;
    if (key.None() && !machine.Sleep(machine.MonotonicSeconds() + kPasteRestWait_s, true)) {
      return {};
    }
  }
}

}  // namespace console
