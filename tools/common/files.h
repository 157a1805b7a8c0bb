// The terminal's data files, read and written whole by the organisers' tools, in the
// layouts of formats/formats.h. Every reader throws FormatError("FILE: what is wrong"); every
// writer has an encoder beside it that gives the file's bytes (PATH names it in complaints).
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/formats.h"

namespace quelp {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A malformed command line, for both tools: their usage, and exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<COMPO> read_compos(const std::string& path);
// The records of a competition list's bytes, read from `path`, checked as read_compos does.
std::vector<COMPO> parse_compos(const std::string& path, const std::vector<uint8_t>& bytes);
void write_compos(const std::string& path, const std::vector<COMPO>& compos);
std::vector<uint8_t> encode_compos(const std::string& path, const std::vector<COMPO>& compos);

using Ballot = std::array<uint8_t, BALLOT_BYTES>;
Ballot read_ballot(const std::string& path); // a shorter file is an error
void write_ballot(const std::string& path, const Ballot& ballot);
std::vector<uint8_t> encode_ballot(const Ballot& ballot);

using MaterialList = std::array<MATERIAL, MATERIALS>;
MaterialList read_materials(const std::string& path);
void write_materials(const std::string& path, const MaterialList& list);
std::vector<uint8_t> encode_materials(const MaterialList& list);

struct Scene {
    std::vector<uint8_t> material = std::vector<uint8_t>(SCREEN_PIXELS);
    std::vector<uint8_t> height = std::vector<uint8_t>(SCREEN_PIXELS);
};
Scene read_scene(const std::string& path);
void write_scene(const std::string& path, const Scene& scene);
std::vector<uint8_t> encode_scene(const std::string& path, const Scene& scene);

struct BumpFont {
    int32_t width = 0; // the whole strip
    int32_t height = 0;
    std::vector<uint8_t> color;
    std::vector<uint8_t> relief;
    int glyph_width() const { return width / FONT_GLYPHS; }
};
// Glyphs larger than the scene are refused, as the terminal refuses them.
BumpFont read_bump_font(const std::string& path);
void write_bump_font(const std::string& path, const BumpFont& font);
std::vector<uint8_t> encode_bump_font(const std::string& path, const BumpFont& font);

struct DigitFont {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> strip;
    int glyph_width() const { return width / DIGIT_GLYPHS; }
};
// Digits larger than the scene are refused, as the terminal refuses them.
DigitFont read_digit_font(const std::string& path);
void write_digit_font(const std::string& path, const DigitFont& font);
std::vector<uint8_t> encode_digit_font(const std::string& path, const DigitFont& font);

// The character at position g - 1 is glyph code g. Letters are upper case; encoding folds
// lower case onto them.
struct Charmap {
    std::string chars;
    // Glyph codes of a text; throws FormatError naming the first character the font lacks.
    std::vector<uint8_t> encode(const std::string& text) const;
    // Text of glyph codes up to the first zero; a code the map lacks shows as '?'.
    std::string decode(const uint8_t* codes, size_t count) const;
};
// The characters the map has, as a message offers them: "ABC...89-/ and the space, letters in
// either case".
std::string glyphs_listed(const Charmap& map);
Charmap read_charmap(const std::string& path);
void write_charmap(const std::string& path, const Charmap& map);
std::vector<uint8_t> encode_charmap(const Charmap& map);

// Whole-file helpers that the formats share; a file longer than max_bytes is read no further.
std::vector<uint8_t> read_file(const std::string& path, size_t max_bytes = size_t(1) << 28);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// Writes only when the file does not hold exactly these bytes already, so that an unchanged
// file keeps its time; true when it wrote.
bool update_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A ballot that holds votes: a file named *.vte (in any case) with a byte other than 0 among
// its first 288; or, under another name (a link to a ballot), a file of 288 bytes, or of 288
// and the kiosk's visit record, whose 288 are digits 0 to 9, not all 0. False for a missing or
// irregular file.
bool holds_votes(const std::string& path);
// While on, write_file refuses with FormatError to replace a ballot that holds votes. Off by
// default; quelp-assets turns it on for every command that is not given --force.
void protect_voted_ballots(bool on);
// The refusal itself, for a writer that does not go through write_file.
void refuse_voted_ballot(const std::string& path);

} // namespace quelp
