// A layout written back as layout.txt has it, one line a setting or item, for the fuzz target
// that reads a layout, writes it and reads it again; and the likeness of two layouts.
#pragma once

#include <string>

#include "tools/quelp-assets/layout.h"

std::string layout_text(const quelp::Layout& layout);
// Alike in everything but where each item was read from.
bool same_layout(const quelp::Layout& a, const quelp::Layout& b);
