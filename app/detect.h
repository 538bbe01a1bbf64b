// Display adapter detection through the video BIOS and the equipment list.
#pragma once

#include <string>

namespace app {

// One of "MDPA", "CGA", "ColorEGA", "MonoEGA", "MonoVGA", "ColorVGA", "MonoMCGA",
// "ColorMCGA", "Unknown", without padding.
std::string DetectAdapter();

// Start-up's detection: AdapterName from DetectAdapter, padded to 9, then the Hercules
// probe for "Unknown", whose failure leaves the screen and the name as they were.
void DetectDisplay();

}  // namespace app
