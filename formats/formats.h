// The terminal's data files as the terminal and the tools alike see them: names, sizes and
// records, and the places in the scene that a data set must respect. Integers are
// little-endian, as on the PC, and records lie in memory as in the files. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the data files are little-endian");

// All in the current directory. loadgfx joins the base name and the extensions itself.
constexpr const char* DATA_BASE_NAME = "quelp";
constexpr const char* MATERIAL_FILE = "quelp.mat";
constexpr const char* SCENE_FILE = "quelp.gfx";
constexpr const char* BUMP_FONT_FILE = "quelp.bft";
constexpr const char* DIGIT_FONT_FILE = "quelp.ft";
constexpr const char* COMPO_FILE = "quelp.cmp";
constexpr const char* BALLOT_FILE = "quelp.vte";
constexpr const char* CHARMAP_FILE = "quelp.chr"; // the tools' only
constexpr const char* MUSIC_FILE = "injust2.s3m";
// The data set's files that the terminal reads besides its competition list and its ballot.
constexpr const char* DATA_SET_FILES[] = {SCENE_FILE, MATERIAL_FILE, BUMP_FONT_FILE,
                                          DIGIT_FONT_FILE, MUSIC_FILE};

// The scene: 240 rows of 320 pixels, top row first.
constexpr int SCREEN_W = 320;
constexpr int SCREEN_H = 240;
constexpr int SCREEN_PIXELS = SCREEN_W * SCREEN_H;

// quelp.gfx: the material index of every pixel, then its height.
constexpr int SCENE_BYTES = 2 * SCREEN_PIXELS;

// quelp.mat: MATERIALS records.
struct MATERIAL {
    uint8_t color[3]; // red, green, blue
    uint8_t padding;
    float ambient;
    float diffuse;
    float specular;
    int32_t spec_pow;
};
static_assert(sizeof(MATERIAL) == 20);
constexpr int MATERIALS = 256;
typedef MATERIAL MATLIST[MATERIALS];
constexpr int MATLIST_BYTES = sizeof(MATLIST); // 5120

// quelp.cmp: a signed 32-bit count (0 to MAX_COMPOS), then that many records.
constexpr int MAX_COMPOS = 32;
constexpr int NAME_BYTES = 16;
struct COMPO {
    int32_t x; // the name's top-left pixel in the scene
    int32_t y;
    uint8_t name[NAME_BYTES]; // glyph codes, ended by a zero byte (at most 15 glyphs)
};
static_assert(sizeof(COMPO) == 24);
constexpr int COMPO_LIST_BYTES = 4 + MAX_COMPOS * int(sizeof(COMPO));

// quelp.vte: for every competition, rank field and digit one byte holding 0 to 9; what
// follows the first BALLOT_BYTES is kept as it is.
constexpr int RANKS = 3;  // rank fields, top to bottom
constexpr int DIGITS = 3; // of an entry number, the first typed leftmost
typedef uint8_t RNUMBER[DIGITS];
typedef RNUMBER RTRIPEL[RANKS];
constexpr int BALLOT_BYTES = MAX_COMPOS * RANKS * DIGITS; // 288
constexpr int ballot_offset(int compo, int rank, int digit) {
    return compo * RANKS * DIGITS + rank * DIGITS + digit;
}

// What the kiosk records after the ballot of a votekey, where the terminal keeps what it
// finds: whose ballot it is, which competition list it was made with, when and where.
struct VISIT_RECORD {
    char magic[8];            // VISIT_MAGIC
    int64_t time;             // the visit's end (its start until then), seconds since 1970
    uint8_t key_hash[16];     // the votekey's keyed hash, as in the ballot's file name
    uint8_t list_checksum[8]; // of quelp.cmp as the visit read it
    char terminal[32];        // the terminal's name, UTF-8, zero-padded
};
static_assert(sizeof(VISIT_RECORD) == 72);
constexpr char VISIT_MAGIC[8] = {'Q', 'U', 'E', 'L', 'P', 'V', 'R', '1'};
constexpr int VISIT_RECORD_OFFSET = BALLOT_BYTES;
// The record in a ballot file's `size` bytes, when they hold a whole one that starts with
// VISIT_MAGIC; copied out, as the bytes need not be aligned for it.
inline std::optional<VISIT_RECORD> visit_record_in(const uint8_t* bytes, size_t size) {
    if (size < size_t(VISIT_RECORD_OFFSET) + sizeof(VISIT_RECORD)) {
        return std::nullopt;
    }
    VISIT_RECORD record;
    std::memcpy(&record, bytes + VISIT_RECORD_OFFSET, sizeof record);
    if (std::memcmp(record.magic, VISIT_MAGIC, sizeof VISIT_MAGIC) != 0) {
        return std::nullopt;
    }
    return record;
}
// After the record, the terminal's signature (Ed25519) of the 288 bytes and the record
// together: a kiosk's ballot as it is delivered, SIGNED_BALLOT_BYTES long.
constexpr int SIGNATURE_OFFSET = VISIT_RECORD_OFFSET + int(sizeof(VISIT_RECORD));
constexpr int SIGNATURE_BYTES = 64;
constexpr int SIGNED_BALLOT_BYTES = SIGNATURE_OFFSET + SIGNATURE_BYTES; // 424

// quelp.bft and quelp.ft: the strip's width and height, then its planes row by row: for the
// bump font a colour plane and a height plane, for the digit font a colour plane.
struct STRIP_HEADER {
    int32_t width; // of the whole strip: FONT_GLYPHS or DIGIT_GLYPHS glyphs side by side
    int32_t height;
};
static_assert(sizeof(STRIP_HEADER) == 8);
constexpr int FONT_GLYPHS = 40;  // codes 0 to 39; 1 to 39 appear in names
constexpr int DIGIT_GLYPHS = 10; // 0 to 9
// quelp.chr: one line of the characters of glyph codes 1 to 39, in order.
constexpr int CHARMAP_CHARS = FONT_GLYPHS - 1;

// The rank fields, where the digits stand: the scene keeps them clear. Columns RANK_X to
// RANK_X + RANK_W - 1; each field's first and last row, inclusive.
constexpr int RANK_X = 80;
constexpr int RANK_W = 60;
constexpr int32_t RANK_ROWS[RANKS][2] = {{150, 171}, {172, 193}, {194, 214}};
// The field's height: the first row's pair apart, one less than the rows that pair spans.
constexpr int RANK_H = RANK_ROWS[0][1] - RANK_ROWS[0][0];
// A click selects a field up to this column, one past its last.
constexpr int RANK_CLICK_X = RANK_X + RANK_W;
