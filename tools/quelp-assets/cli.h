// The organisers' data tool as a function, so tests drive it as the command line does.
#pragma once

#include <string>
#include <vector>

#include "platform/command_line.h"

namespace quelp {

// Runs one command, e.g. {"compos", "compos.txt", "quelp.cmp"}. Bad input prints one line on
// standard error and gives 1; a malformed command line gives 2; --help, help and --version
// give 0.
int assets_main(const std::vector<std::string>& args);

// One command: its synopsis and help as `help COMMAND` prints them, the options it takes.
struct Command {
    std::string name;
    std::string synopsis;            // the words after the name
    std::string help;                // what it does, then its options, lines of at most 100 columns
    int (*run)(const COMMAND_LINE&); // the exit status, from the words after the command's name
    std::vector<std::string> options; // those that take a value, without their dashes
    std::vector<std::string> flags;   // those that take none
};

// Every command, in the order the usage lists them.
const std::vector<Command>& command_table();

// Directory part of a path, "." when it has none.
std::string directory_of(const std::string& path);
std::string joined(const std::string& dir, const std::string& name);

} // namespace quelp
