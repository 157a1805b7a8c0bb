// PNG pictures in and out, through SDL2_image: the scene's planes (material indices, heights)
// read strictly, so that a picture in colour is refused instead of taken for its red channel,
// and written as indexed, grey or colour pictures. Every write goes through write_file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quelp {

// The material index of every pixel of a 320 by 240 picture: an indexed picture gives its
// indices, a grey one its grey levels. A picture in colour is refused, naming a coloured pixel.
std::vector<uint8_t> read_material_png(const std::string& path);
// The height of every pixel of a 320 by 240 grey picture (its grey levels); colour is refused.
std::vector<uint8_t> read_height_png(const std::string& path);
// Pixels 0xRRGGBB of a picture of exactly w by h.
std::vector<uint32_t> read_rgb_png(const std::string& path, int w, int h);

void write_grey_png(const std::string& path, const std::vector<uint8_t>& bytes, int w, int h);
// Indices shown in the palette's colours (0xRRGGBB); the file keeps the indices.
void write_indexed_png(const std::string& path, const std::vector<uint8_t>& bytes, int w, int h,
                       const std::array<uint32_t, 256>& palette);
void write_rgb_png(const std::string& path, const std::vector<uint32_t>& pixels, int w, int h);

} // namespace quelp
