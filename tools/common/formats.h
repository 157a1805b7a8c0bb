// The terminal's data files, read and written byte for byte by the organisers' tools.
// All integers little-endian; every reader throws FormatError("FILE: what is wrong").
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quelp {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

constexpr int SCENE_W = 320;
constexpr int SCENE_H = 240;
constexpr int SCENE_PIXELS = SCENE_W * SCENE_H;
constexpr int MAX_COMPOS = 32;
constexpr int NAME_BYTES = 16;
constexpr int BALLOT_BYTES = 288;
constexpr int FONT_GLYPHS = 40;

// quelp.cmp: a count, then 24-byte records (x, y, 16 glyph codes ended by a zero).
struct Compo {
    int32_t x = 0;
    int32_t y = 0;
    std::array<uint8_t, NAME_BYTES> name{};
};
std::vector<Compo> read_compos(const std::string& path);
void write_compos(const std::string& path, const std::vector<Compo>& compos);

// quelp.vte: digit d of rank r of competition i at offset 9i + 3r + d.
using Ballot = std::array<uint8_t, BALLOT_BYTES>;
inline int ballot_offset(int compo, int rank, int digit) {
    return 9 * compo + 3 * rank + digit;
}
Ballot read_ballot(const std::string& path); // a shorter file is an error
void write_ballot(const std::string& path, const Ballot& ballot);

// quelp.mat: 256 records of 20 bytes.
struct Material {
    std::array<uint8_t, 3> color{};
    float ambient = 0, diffuse = 0, specular = 0;
    int32_t spec_pow = 0;
};
using MaterialList = std::array<Material, 256>;
MaterialList read_materials(const std::string& path);
void write_materials(const std::string& path, const MaterialList& list);

// quelp.gfx: 76800 material indices, then 76800 heights, each row by row from the top.
struct Scene {
    std::vector<uint8_t> material = std::vector<uint8_t>(SCENE_PIXELS);
    std::vector<uint8_t> height = std::vector<uint8_t>(SCENE_PIXELS);
};
Scene read_scene(const std::string& path);
void write_scene(const std::string& path, const Scene& scene);

// quelp.bft: W (40 glyph widths), H, then W*H material indices and W*H heights.
struct BumpFont {
    int32_t width = 0; // the whole strip
    int32_t height = 0;
    std::vector<uint8_t> color;
    std::vector<uint8_t> relief;
    int glyph_width() const { return width / FONT_GLYPHS; }
};
BumpFont read_bump_font(const std::string& path);
void write_bump_font(const std::string& path, const BumpFont& font);

// quelp.ft: strip width, height, then the strip of ten digit glyphs side by side.
struct DigitFont {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> strip;
    int glyph_width() const { return width / 10; }
};
DigitFont read_digit_font(const std::string& path);
void write_digit_font(const std::string& path, const DigitFont& font);

// quelp.chr: one line of 39 characters; the character at position g - 1 is glyph code g.
// Letters are upper case; encoding folds lower case onto them.
struct Charmap {
    std::string chars;
    // Glyph codes of a text; throws FormatError naming the first character the font lacks.
    std::vector<uint8_t> encode(const std::string& text) const;
    // Text of glyph codes up to the first zero; a code the map lacks shows as '?'.
    std::string decode(const uint8_t* codes, size_t count) const;
};
Charmap read_charmap(const std::string& path);
void write_charmap(const std::string& path, const Charmap& map);

// Whole-file helpers that the formats share.
std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace quelp
