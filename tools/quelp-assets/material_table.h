// The material list as a text table: INDEX RED GREEN BLUE AMBIENT DIFFUSE SPECULAR EXPONENT,
// then a '#' comment. Indices not listed stay black (all zero).
#pragma once

#include <string>

#include "tools/common/files.h"
#include "tools/quelp-assets/source_text.h"

namespace quelp {

// A material the table defines: one that is not all zero; the rest are drawn black.
bool defined(const MATERIAL& m);
MaterialList read_material_table(const std::string& path, Problems problems = nullptr);
// The table of every material that is not all zero, exact enough to read back bit for bit.
std::string material_table_text(const MaterialList& list);

} // namespace quelp
