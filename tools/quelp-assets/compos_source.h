// The competition list as the organisers write it: one name a line, optionally "@ X Y" for
// its place; names without a place go down the layout's name area, one pitch apart.
#pragma once

#include <string>
#include <vector>

#include "tools/common/files.h"
#include "tools/quelp-assets/layout.h"
#include "tools/quelp-assets/source_text.h"

namespace quelp {

std::vector<COMPO> read_compos_source(const std::string& path, const Charmap& map,
                                      const Layout& layout, int glyph_w, int glyph_h,
                                      Problems problems = nullptr);

// The name on a line of the list, without its place; the line is not checked.
std::string compo_name(const SourceLine& l);

// The inverse, for show: the same lines with every place written out, each numbered in a
// comment as the tally numbers the competitions, from 1.
std::string compos_source_text(const std::vector<COMPO>& compos, const Charmap& map);

} // namespace quelp
