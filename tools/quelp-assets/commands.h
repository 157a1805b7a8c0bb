// One function per command of the data tool; each returns its exit status (0, or 1 when
// check finds problems) and throws FormatError on bad input.
#pragma once

#include "tools/quelp-assets/cli.h"

namespace quelp {

int command_demo(const COMMAND_LINE& o);
int command_new(const COMMAND_LINE& o);
int command_build(const COMMAND_LINE& o);
int command_check(const COMMAND_LINE& o);
int command_compos(const COMMAND_LINE& o);
int command_scene(const COMMAND_LINE& o);
int command_materials(const COMMAND_LINE& o);
int command_font(const COMMAND_LINE& o);
int command_digits(const COMMAND_LINE& o);
int command_ballot(const COMMAND_LINE& o);
int command_music(const COMMAND_LINE& o);
int command_show(const COMMAND_LINE& o);
int command_preview(const COMMAND_LINE& o);
int command_votekeys(const COMMAND_LINE& o);
int command_slips(const COMMAND_LINE& o);
int command_terminal_list(const COMMAND_LINE& o);
int command_enrol(const COMMAND_LINE& o);
int command_leave_out(const COMMAND_LINE& o);

// The tool's own sources (the demo set's), used wherever a folder lacks one of its own: those
// it is installed with, in share/quelp/assets.
std::string default_assets();
// NAME in dir when it is there, else the tool's own; says so on standard error when it falls
// back, so that an organiser knows which file was used.
std::string source_beside(const std::string& dir, const std::string& name);

// The terminal's renderer tables, built once, for the commands that use its font loader and
// its shader.
void renderer_ready();

// Positional word i, or a UsageError saying what is missing.
const std::string& arg(const COMMAND_LINE& o, size_t i, const char* what);

} // namespace quelp
