#include "app/detect.h"

#include "console/console.h"
#include "console/dos.h"
#include "console/text.h"

namespace app {

std::string DetectAdapter() {
  host::Registers in;
  in.ax = 0x1A00;
  in.bx = 0;
  host::Registers out = console::Interrupt(0x10, in);
  if ((out.ax & 0xFF) == 0x1A) {
    switch (out.bx & 0xFF) {
      case 1:
        return "MDPA";
      case 2:
        return "CGA";
      case 4:
        return "ColorEGA";
      case 5:
        return "MonoEGA";
      case 7:
        return "MonoVGA";
      case 8:
        return "ColorVGA";
      case 11:
        return "MonoMCGA";
      case 10:
      case 12:
        return "ColorMCGA";
      default:
        return "CGA";
    }
  }
  in.ax = 0x1200;
  in.bx = 0x0010;
  out = console::Interrupt(0x10, in);
  // BL goes in as 10h and an EGA BIOS overwrites it, so BX still at 0x0010 means no answer;
  // otherwise BH 0 is colour.
  if (out.bx != 0x0010) return (out.bx >> 8) == 0 ? "ColorEGA" : "MonoEGA";
  out = console::Interrupt(0x11, in);
  switch (out.ax & 0x30) {
    case 0x10:
    case 0x20:
      return "CGA";
    case 0x30:
      return "MDPA";
    default:
      return "Unknown";
  }
}

std::string DetectDisplay() {
  std::string name = console::FixedField(DetectAdapter(), 9);
  // FixedField has padded the name to 9, hence the two blanks.
  if (name == "Unknown  ") {
    if (console::SetDisplayMode(host::DisplayMode::kHerculesGraphics)) {
      // The probe succeeded in graphics, so text mode must return before the title is written.
      console::SetDisplayMode(host::DisplayMode::kText80x25);
      name = console::FixedField("Hercules", 9);
    }
  }
  return name;
}

}  // namespace app
