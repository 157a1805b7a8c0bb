// Escaping for the tools' HTML pages.
#include "tools/common/html.h"

namespace quelp {

// Builds a new string character by character, leaving everything but the four special characters
// unchanged. Escape a text once only: a second pass turns &lt; into &amp;lt;.
std::string html_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace quelp
