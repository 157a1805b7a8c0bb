// A program's command line as the system hands it over, read by the one grammar of quelp's
// programs: the system's own, getopt_long's. One of the platform's program-facing headers, for
// the kiosk and the tools alike (the terminal counts its arguments and reads none); it needs no
// device of the PC.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

// One option a program takes. Besides its own, every program takes -h, --help and --version.
struct COMMAND_OPTION {
    std::string name;         // without its dashes; a name of one letter is a short option alone
    char letter = 0;          // the short form of a long option, 0 for none
    bool takes_value = false; // "--name VALUE" or "--name=VALUE", "-n VALUE" or "-nVALUE"
    // A value that may be left out: the next word is the option's value only when this accepts
    // it, while "--name=VALUE" gives one whatever it is.
    bool (*value_if)(const std::string& word) = nullptr;
};

// What a command line says, in the order it says it.
struct COMMAND_LINE {
    std::vector<std::pair<std::string, std::string>> options; // name, value ("" for none)
    std::vector<std::string> operands;
    // What is wrong with it, in one line ("unknown option --x", "--keys needs a value",
    // "--windowed takes no value"); empty when it was read whole. `unknown` is the option as
    // written when the fault is one that the program does not take.
    std::string refused;
    std::string unknown;

    bool has(const std::string& name) const;
    // The value of the option's last use, else `fallback`.
    std::string value(const std::string& name, const std::string& fallback = "") const;
};

// Where the options end: at "--" alone, or at the first operand as well (for a tool of
// commands, whose command's own words follow it).
enum class OPTIONS_END { DOUBLE_DASH, FIRST_OPERAND };

// Reads `words`, the command line after the program's name. Options and operands come in any
// order; a long option is written whole, never cut to a prefix; "--" ends the options, and a
// lone "-" is an operand. Not for two threads at once: getopt_long keeps its state in globals.
COMMAND_LINE read_command_line(std::span<const std::string> words,
                               std::span<const COMMAND_OPTION> options,
                               OPTIONS_END end = OPTIONS_END::DOUBLE_DASH);

// The one form in which every program refuses a command line, for standard error:
//   PROGRAM: WHAT
//   usage: COMMAND SYNOPSIS
//   Try 'COMMAND --help'.
// COMMAND is the program, or for a tool of commands the program and its command.
std::string command_line_refusal(const std::string& command, const std::string& synopsis,
                                 const std::string& what);
