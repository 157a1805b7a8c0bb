// One function per command of the data tool; each throws FormatError on bad input.
#pragma once

#include "tools/quelp-assets/cli.h"

namespace quelp {

void command_demo(const Options& o);
void command_compos(const Options& o);
void command_scene(const Options& o);
void command_materials(const Options& o);
void command_font(const Options& o);
void command_digits(const Options& o);
void command_ballot(const Options& o);
void command_music(const Options& o);
void command_show(const Options& o);
void command_preview(const Options& o);

// The demo sources when no option names them: the assets folder of the source tree.
std::string default_assets();

} // namespace quelp
