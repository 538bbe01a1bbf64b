/*
 * Switches four fixed screen cells between blank and WAIT, moving the cursor without restoring it.
 */
#include "ui/wait_indicator.h"

#include "console/console.h"

namespace ui {

void ShowWaiting() {
  console::Locate(25, 75);
  console::Write("    ");
}

void ShowWorking() {
  console::SetColor(23, 0);
  console::Locate(25, 75);
  console::Write("WAIT");
  console::SetColor(7, 0);
}

}  // namespace ui
