// What the console's screen lends its other parts (keys, clock, tones) and the DOS services
// of console/dos, and nobody else.
#pragma once

#include <string_view>

#include "host/host.h"

namespace console {

// The host the console was attached to; a Failure before AttachHost.
host::Host& BoundHost();
// Hands the screen to the host; with `urgent`, for certain.
void PresentScreen(bool urgent);
// Monotonic time at which the last started tone ends; reset when a host is attached.
double& TonesEndSeconds();
// Writes a command's report from the cursor as DOS does: each byte 10 a line end, other
// bytes as the console writes them, no fit rule; then a line end if the cursor is on row 25.
void ShowCommandReport(std::string_view report);
// Shows or hides the hardware cursor, which only a running command shows.
void ShowHardwareCursor(bool shown);

}  // namespace console
