// PNG pictures in and out, through SDL2_image: 8-bit planes (material indices, heights) as
// grey pictures, and shaded frames as colour.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quelp {

// An 8-bit grey (or palette) PNG of exactly w by h pixels, one byte per pixel; a colour
// picture gives its red channel. Throws FormatError naming the file and the size it found.
std::vector<uint8_t> read_grey_png(const std::string& path, int w, int h);
void write_grey_png(const std::string& path, const std::vector<uint8_t>& bytes, int w, int h);
// Pixels 0xRRGGBB.
void write_rgb_png(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h);

} // namespace quelp
