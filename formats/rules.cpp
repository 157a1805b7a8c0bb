// The rules that take more than a line: each names what is wrong in the words that the
// terminal's start-up and the tools' messages share.
#include "formats/rules.h"

std::string bump_font_problem(int32_t w, int32_t h, size_t file_size) {
    if (w <= 0 || w % FONT_GLYPHS != 0) {
        return "width " + std::to_string(w) + " is not a positive multiple of 40";
    }
    if (h <= 0) {
        return "height " + std::to_string(h) + " is not positive";
    }
    if (w / FONT_GLYPHS > SCREEN_W || h > SCREEN_H) {
        return "glyphs of " + std::to_string(w / FONT_GLYPHS) + " by " + std::to_string(h) +
               " pixels do not fit the 320 by 240 scene";
    }
    const size_t needed = sizeof(STRIP_HEADER) + 2 * size_t(w) * size_t(h);
    if (file_size < needed) {
        return "holds " + std::to_string(file_size) + " bytes, " + std::to_string(w) + " x " +
               std::to_string(h) + " needs " + std::to_string(needed);
    }
    return {};
}
