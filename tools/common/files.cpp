// Byte-exact readers and writers for the terminal's data files.
#include "tools/common/files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "formats/data_file.h"
#include "formats/durable_file.h"
#include "formats/rules.h"

namespace quelp {

namespace {

// Turns the bytes of the data files into typed values and back. A reader fetches the bytes, checks
// that there are enough of them and then copies them out by offset. A writer finishes its encoding
// before write_file is called, so a value the encoder refuses leaves the existing file untouched.
// The flag below is shared by the whole process and has to be set before the writes it is meant to
// guard.
bool ballots_protected = false;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw FormatError(path + ": " + what);
}

// The copy goes through memcpy because an offset in a byte vector need not be aligned for int32_t.
// The index is not checked here, so callers run need first.
int32_t get32(const std::vector<uint8_t>& b, size_t at) {
    int32_t v;
    std::memcpy(&v, &b[at], sizeof v);
    return v;
}

// Appends the object's memory as it stands, padding included, so T must be trivially copyable and
// laid out exactly as the file wants it.
template <typename T> void put(std::vector<uint8_t>& b, const T& record) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    b.insert(b.end(), bytes, bytes + sizeof record);
}

// A lower bound only: a longer file passes, and its extra bytes are ignored by the readers.
void need(const std::string& path, const std::vector<uint8_t>& b, size_t size, const char* what) {
    if (b.size() < size) {
        fail(path, "too short for " + std::string(what) + " (" + std::to_string(b.size()) +
                       " bytes, needs " + std::to_string(size) + ")");
    }
}

// Width and height of a strip file, checked against what the file holds.
void strip_size(const std::string& path, const std::vector<uint8_t>& b, int planes, int32_t& w,
                int32_t& h) {
    need(path, b, 8, "its header");
    w = get32(b, 0);
    h = get32(b, 4);
    // Signs are tested before the casts to size_t below, where a negative size would turn into a
    // huge one.
    if (w <= 0 || h <= 0) {
        fail(path, "size " + std::to_string(w) + " by " + std::to_string(h) + " is not positive");
    }
    // The factors are widened before they are multiplied, so the product is not computed in int.
    // One plane of 100 by 12 needs 8 + 1200 = 1208 bytes.
    need(path, b, 8 + size_t(planes) * size_t(w) * size_t(h), "its pictures");
}

// A glyph larger than the scene can never be shown; the terminal refuses such a font.
void fits_the_scene(const std::string& path, int w, int h, const char* what) {
    if (w > SCREEN_W || h > SCREEN_H) {
        fail(path, std::string(what) + " of " + std::to_string(w) + " by " + std::to_string(h) +
                       " pixels do not fit the 320 by 240 scene");
    }
}

// A ballot under another name has a ballot's size, or the kiosk's record after its 288 bytes,
// and digits alone in them.
bool ballot_shaped(const std::vector<uint8_t>& b) {
    // Either size guarantees 288 bytes, and the digit scan below relies on that. A length between
    // 288 and the end of the magic fails both tests.
    bool sized =
        b.size() == BALLOT_BYTES ||
        (b.size() >= BALLOT_BYTES + sizeof VISIT_MAGIC &&
         std::equal(VISIT_MAGIC, VISIT_MAGIC + sizeof VISIT_MAGIC, b.begin() + BALLOT_BYTES));
    return sized &&
           std::all_of(b.begin(), b.begin() + BALLOT_BYTES, [](uint8_t v) { return v <= 9; });
}

} // namespace

std::vector<uint8_t> read_file(const std::string& path, size_t max_bytes) {
    std::vector<uint8_t> bytes;
    if (read_data_file(path.c_str(), &bytes, max_bytes) != 0) {
        throw FormatError(data_error());
    }
    return bytes;
}

bool holds_votes(const std::string& path) {
    // The limit reaches just past the visit magic, which is as much as ballot_shaped looks at.
    std::vector<uint8_t> b;
    // Refused unread, and without waiting on a FIFO: a folder, a missing file, anything irregular.
    if (read_data_file(path.c_str(), &b, BALLOT_BYTES + sizeof VISIT_MAGIC) != 0) {
        return false;
    }
    // Without the length test, size() - 4 would wrap for a shorter path and substr would throw.
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : "";
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return std::tolower(c); });
    bool named = tail == ".vte";
    if (!named && !ballot_shaped(b)) {
        return false;
    }
    // A file named as a ballot may be shorter than 288 bytes, so the scan stops at whichever end
    // comes first; an empty one holds no votes.
    return std::any_of(b.begin(), b.begin() + long(std::min<size_t>(b.size(), BALLOT_BYTES)),
                       [](uint8_t v) { return v; });
}

void protect_voted_ballots(bool on) {
    ballots_protected = on;
}

// The flag is tested first, so the file is not read at all while protection is off.
void refuse_voted_ballot(const std::string& path) {
    if (ballots_protected && holds_votes(path)) {
        fail(path, "a ballot that holds votes; it is kept as it is (--force replaces it)");
    }
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The refusal has to come before the write, while the old votes can still be read from the
    // file.
    refuse_voted_ballot(path);
    if (int error = write_durable(path, bytes)) {
        fail(path, std::strerror(error));
    }
}

// The comparison precedes the ballot check in write_file, so giving a voted ballot its own bytes
// again returns false instead of throwing. A file that cannot be read counts as different and is
// written.
bool update_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> old;
    // One byte more than the new bytes, so that a longer file never reads as the same.
    if (read_data_file(path.c_str(), &old, bytes.size() + 1) == 0 && old == bytes) {
        return false;
    }
    write_file(path, bytes);
    return true;
}

std::vector<COMPO> read_compos(const std::string& path) {
    return parse_compos(path, read_file(path, COMPO_LIST_BYTES));
}

std::vector<COMPO> parse_compos(const std::string& path, const std::vector<uint8_t>& b) {
    need(path, b, 4, "its count");
    int32_t n = get32(b, 0);
    if (!compo_count_valid(n)) { // strict, unlike the terminal's reader (formats/rules.h)
        fail(path, "count " + std::to_string(n) + " is outside 0 to 32");
    }
    // The count is known to lie in 0 to 32 here, so the cast and the product cannot go wrong, and
    // the vector below stays small whatever the file claims.
    need(path, b, 4 + size_t(n) * sizeof(COMPO), "its records");
    std::vector<COMPO> compos(static_cast<size_t>(n));
    std::memcpy(compos.data(), &b[4], compos.size() * sizeof(COMPO));
    return compos;
}

std::vector<uint8_t> encode_compos(const std::string& path, const std::vector<COMPO>& compos) {
    // The size is tested in 64 bits, before it is narrowed to the int32_t count, so an oversized
    // list cannot wrap into a valid one.
    if (!compo_count_valid(int64_t(compos.size()))) {
        fail(path, std::to_string(compos.size()) + " competitions, at most 32 fit");
    }
    std::vector<uint8_t> b;
    put(b, int32_t(compos.size()));
    for (const COMPO& c : compos) {
        put(b, c);
    }
    return b;
}

void write_compos(const std::string& path, const std::vector<COMPO>& compos) {
    write_file(path, encode_compos(path, compos));
}

Ballot read_ballot(const std::string& path) {
    // Reading stops at 288 bytes, so anything that follows the ballot in the file is left out of
    // the result.
    auto b = read_file(path, BALLOT_BYTES);
    need(path, b, BALLOT_BYTES, "a ballot");
    Ballot ballot;
    std::memcpy(ballot.data(), b.data(), BALLOT_BYTES);
    return ballot;
}

std::vector<uint8_t> encode_ballot(const Ballot& ballot) {
    return std::vector<uint8_t>(ballot.begin(), ballot.end());
}

void write_ballot(const std::string& path, const Ballot& ballot) {
    write_file(path, encode_ballot(ballot));
}

MaterialList read_materials(const std::string& path) {
    auto b = read_file(path, MATLIST_BYTES);
    need(path, b, MATLIST_BYTES, "256 materials");
    MaterialList list;
    std::memcpy(list.data(), b.data(), MATLIST_BYTES);
    return list;
}

// The padding byte is always written as zero.
std::vector<uint8_t> encode_materials(const MaterialList& list) {
    std::vector<uint8_t> b;
    // Each m is a copy, so the caller's list keeps its padding. Since put copies raw memory, stray
    // padding would otherwise reach the file and make equal lists differ, which update_file would
    // take for a change.
    for (MATERIAL m : list) {
        m.padding = 0;
        put(b, m);
    }
    return b;
}

void write_materials(const std::string& path, const MaterialList& list) {
    write_file(path, encode_materials(list));
}

Scene read_scene(const std::string& path) {
    auto b = read_file(path, SCENE_BYTES);
    need(path, b, SCENE_BYTES, "a picture and a height map");
    Scene s;
    // Both vectors of a Scene start out with SCREEN_PIXELS elements, so the copies need no resize.
    std::memcpy(s.material.data(), b.data(), SCREEN_PIXELS);
    std::memcpy(s.height.data(), b.data() + SCREEN_PIXELS, SCREEN_PIXELS);
    return s;
}

std::vector<uint8_t> encode_scene(const std::string& path, const Scene& scene) {
    // The vectors are public and may have been resized; a wrong length in the first plane would
    // shift the second.
    if (scene.material.size() != SCREEN_PIXELS || scene.height.size() != SCREEN_PIXELS) {
        fail(path, "a scene is 320 by 240 pixels");
    }
    std::vector<uint8_t> b(scene.material);
    b.insert(b.end(), scene.height.begin(), scene.height.end());
    return b;
}

void write_scene(const std::string& path, const Scene& scene) {
    write_file(path, encode_scene(path, scene));
}

BumpFont read_bump_font(const std::string& path) {
    auto b = read_file(path);
    BumpFont f;
    need(path, b, sizeof(STRIP_HEADER), "its header");
    f.width = get32(b, 0);
    f.height = get32(b, 4);
    // An empty answer means the sizes are acceptable. The file's length goes in too, because the
    // slices below depend on 8 + 2n bytes being present and nothing else here checks that.
    if (std::string why = bump_font_problem(f.width, f.height, b.size()); !why.empty()) {
        fail(path, why);
    }
    size_t n = size_t(f.width) * size_t(f.height);
    // For a strip of 400 by 12, n is 4800: colour takes bytes 8 to 4807 and relief 4808 to 9607.
    f.color.assign(b.begin() + 8, b.begin() + 8 + long(n));
    f.relief.assign(b.begin() + 8 + long(n), b.begin() + 8 + long(2 * n));
    return f;
}

std::vector<uint8_t> encode_bump_font(const std::string& path, const BumpFont& font) {
    size_t n = size_t(font.width) * size_t(font.height);
    // The sign tests also cover the product above, which means nothing for a negative size.
    if (font.width <= 0 || font.width % FONT_GLYPHS || font.height <= 0 || font.color.size() != n ||
        font.relief.size() != n) {
        fail(path, "a bump font is 40 glyphs of equal width with both planes whole");
    }
    std::vector<uint8_t> b;
    put(b, STRIP_HEADER{font.width, font.height});
    b.insert(b.end(), font.color.begin(), font.color.end());
    b.insert(b.end(), font.relief.begin(), font.relief.end());
    return b;
}

void write_bump_font(const std::string& path, const BumpFont& font) {
    write_file(path, encode_bump_font(path, font));
}

DigitFont read_digit_font(const std::string& path) {
    auto b = read_file(path);
    DigitFont f;
    strip_size(path, b, 1, f.width, f.height);
    // A width of 9 would give glyph_width() 0. A width that is no multiple of ten is accepted: 105
    // gives glyphs 10 wide and leaves the last 5 columns to no digit.
    if (f.width < DIGIT_GLYPHS) {
        fail(path, "width " + std::to_string(f.width) + " leaves no room for ten digits");
    }
    fits_the_scene(path, f.glyph_width(), f.height, "digits");
    f.strip.assign(b.begin() + 8, b.begin() + 8 + long(size_t(f.width) * size_t(f.height)));
    return f;
}

std::vector<uint8_t> encode_digit_font(const std::string& path, const DigitFont& font) {
    if (font.width < DIGIT_GLYPHS || font.height <= 0 ||
        font.strip.size() != size_t(font.width) * size_t(font.height)) {
        fail(path, "a digit font is a strip of ten glyphs, whole");
    }
    std::vector<uint8_t> b;
    put(b, STRIP_HEADER{font.width, font.height});
    b.insert(b.end(), font.strip.begin(), font.strip.end());
    return b;
}

void write_digit_font(const std::string& path, const DigitFont& font) {
    write_file(path, encode_digit_font(path, font));
}

// With the map "ABC", the text "cab" becomes 3, 1, 2. No closing zero is added, and a character
// that stands twice in the map gets its first position.
std::vector<uint8_t> Charmap::encode(const std::string& text) const {
    std::vector<uint8_t> codes;
    for (char c : text) {
        // toupper is undefined for negative values, hence the cast to unsigned char.
        char up = char(std::toupper(static_cast<unsigned char>(c)));
        auto at = chars.find(up);
        if (at == std::string::npos) {
            throw FormatError("the font has no glyph for '" + std::string(1, c) + "'; it has " +
                              glyphs_listed(*this));
        }
        // Codes start at 1 because decode takes 0 as the end of the text.
        codes.push_back(uint8_t(at + 1));
    }
    return codes;
}

// The space is named in words, since it would be invisible in the list: "AB1 " gives "AB1 and the
// space, letters in either case".
std::string glyphs_listed(const Charmap& map) {
    std::string shown;
    bool space = false, letters = false;
    for (char c : map.chars) {
        space |= c == ' ';
        letters |= std::isupper(static_cast<unsigned char>(c)) != 0;
        shown += c == ' ' ? "" : std::string(1, c);
    }
    return shown + (space ? " and the space" : "") + (letters ? ", letters in either case" : "");
}

std::string Charmap::decode(const uint8_t* codes, size_t count) const {
    std::string text;
    // Stopping at zero also keeps codes[i] - 1 below from going under the first character. With
    // the map "ABC", the codes 2, 1, 9, 0, 3 read "BA?".
    for (size_t i = 0; i < count && codes[i]; ++i) {
        text += codes[i] <= chars.size() ? chars[codes[i] - 1] : '?';
    }
    return text;
}

Charmap read_charmap(const std::string& path) {
    auto b = read_file(path);
    std::string line(b.begin(), b.end());
    // One line, whatever ends it: a map written on DOS ends in CR LF.
    auto end = line.find_first_of("\r\n");
    if (end != std::string::npos) {
        line.erase(end);
    }
    // Tested after the cut, so a file that begins with a line break is refused as empty, and later
    // lines do not count towards the length.
    if (line.empty() || line.size() > CHARMAP_CHARS) {
        fail(path, "a character map is one line of 1 to 39 characters");
    }
    return Charmap{line};
}

std::vector<uint8_t> encode_charmap(const Charmap& map) {
    std::vector<uint8_t> b(map.chars.begin(), map.chars.end());
    // The line ends in a single LF whatever the map was read with, so a CR LF file comes out one
    // byte shorter.
    b.push_back('\n');
    return b;
}

void write_charmap(const std::string& path, const Charmap& map) {
    write_file(path, encode_charmap(map));
}

} // namespace quelp
