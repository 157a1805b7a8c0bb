// The demo scene made from its layout: surfaces with relief, bevelled plates, embossed type.
#pragma once

#include <string>

#include "tools/common/files.h"
#include "tools/quelp-assets/layout.h"

namespace quelp {

Scene generate_scene(const Layout& layout, const std::string& ttf);

} // namespace quelp
