// Display adapter detection through the video BIOS and the equipment list.
#pragma once

#include <string>

namespace app {

// One of "MDPA", "CGA", "ColorEGA", "MonoEGA", "MonoVGA", "ColorVGA", "MonoMCGA",
// "ColorMCGA", "Unknown", without padding.
std::string DetectAdapter();

// Start-up's detection: the name DetectAdapter gives, padded to 9, then for "Unknown" the
// Hercules probe, which names the adapter "Hercules" or, when the display refuses the
// graphics mode, leaves the screen and the name as they were. Returns the padded name.
std::string DetectDisplay();

}  // namespace app
