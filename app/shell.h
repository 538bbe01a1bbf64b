// The application shell: the process-wide state, start-up and the command loop.
#pragma once

#include <string>

#include "console/sound.h"
#include "host/host.h"
#include "ui/menu.h"
#include "userfile/userfile.h"

namespace app {

// The display adapter's name, blank-padded to 9 characters.
inline std::string AdapterName;
// The hot key of the last menu choice; the menu starts on it.
inline std::string MenuChoice;
inline ui::MenuRecord Menu;
inline ui::MenuItems MenuItems;

// Sets the state of every layer to its value at start-up; the one place that does.
void ResetState();
void FillMenu();

// Start-up: detection, the title screen, the sound question and the menu.
void StartUp();
// Runs the program on `machine` from start-up to EXIT. Returns the exit status; a failure
// that no command handles comes back as status 1 with its line in `failure`. An end signal
// that stopped a command's work comes out as the console::ProgramEnd that says so.
int Run(host::Host& machine, std::string& failure);

}  // namespace app
