// What a program of quelp knows of its own installation: its version, and the folder of the
// data it was installed with. One of the platform's program-facing headers, for the terminal,
// the kiosk and the tools alike; it needs no device of the PC.
#pragma once

#include <string>

// The line that --version prints: "PROGRAM VERSION", then " (revision R)" when built from a
// git checkout.
std::string version_line(const std::string& program);

// share/quelp under the prefix the running program is installed in, found from the program's
// own location, so that a moved prefix still works and the current folder never counts. In the
// build tree it is the build's own copy beside the programs. Throws std::runtime_error when the
// program cannot find itself.
std::string data_dir();
