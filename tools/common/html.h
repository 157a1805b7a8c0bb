// Text set into the tools' HTML pages (the results page, the sheet of votekey slips).
#pragma once

#include <string>

namespace quelp {

// The text with &, <, > and " written as entities, safe inside elements and quoted attributes.
std::string html_escaped(const std::string& text);

} // namespace quelp
