// Build-time generator of the text mode's 8x16 font: renders the 256 characters of code
// page 437 from a monospaced TrueType font into a C++ header of bit rows.
// Usage: quelp_fontgen FONT.ttf OUTPUT.h
#include <SDL_ttf.h>
#include <cstdint>
#include <cstdio>

namespace {

// A row fits in one byte because the cell is 8 wide. The 0x80 mask in set_pixel, the row and
// column numbers in draw_box, the halves in draw_block and the [256][16] that write_header prints
// all count on 8x16, so a new size has to be carried into each of them.
constexpr int CELL_W = 8;
constexpr int CELL_H = 16;
// At 13 points DejaVu Sans Mono is 8 pixels wide and 16 high, the PC's cell.
constexpr int POINT_SIZE = 13;

// Code page 437 as Unicode; 0 stays blank.
constexpr uint16_t CP437[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x0000};

// Box drawing 0xB3 to 0xDA as the line type (0 none, 1 single, 2 double) of each arm:
// up, down, left, right. Drawn, not rendered, so lines meet across cells.
constexpr uint8_t BOX[40][4] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0},
    {2, 2, 2, 0}, {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0},
    {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1},
    {1, 1, 1, 1}, {1, 1, 0, 2}, {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2},
    {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1},
    {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 0, 2}, {0, 2, 0, 1},
    {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1}};

// Where an arm's line (side -1, 0 or +1 of the cell's centre line) ends: through the
// centre when the opposite arm goes on, else at the near or far line of the arms across.
struct ARM_STOPS {
    // Rows for a vertical arm, columns for a horizontal one; each is the last pixel drawn, not one
    // past it. A single line has one position, so near_single serves as its far stop too. Which
    // line of a double pair is the near one depends on the edge the arm starts from.
    int through, near_single, near_double, far_double;
};

// across_low and across_high are the types of the crossing arms: left and right for a vertical
// arm, up and down for a horizontal one. Code 0xBB has double arms down and left. Its vertical
// line at column 2 (side -1) has the left arm on its own side and stops at near row 9; the one at
// column 5 (side 1) has none there and climbs to far row 6. That gives an inner and an outer
// corner.
int arm_end(int side, int opposite, int across_low, int across_high, const ARM_STOPS& at) {
    auto near_of = [&](int t) { return t == 2 ? at.near_double : at.near_single; };
    auto far_of = [&](int t) { return t == 2 ? at.far_double : at.near_single; };
    // A single line lies on the centre and has no side of its own, so both stay 0 and the test
    // below lets it through whenever the opposite arm exists.
    int same = side < 0 ? across_low : side > 0 ? across_high : 0;
    int other = side < 0 ? across_high : side > 0 ? across_low : 0;
    // A double line turns into the double arm on its own side, even where the line goes on.
    if (opposite && same != 2) {
        return at.through;
    }
    // A double line that ends here or turns into a double arm. In 0xB9 the line at column 2 stops
    // at row 6 from above and at row 9 from below, which leaves rows 7 and 8 open between the two
    // lines of the left arm.
    if (side != 0) {
        return same ? near_of(same) : far_of(other);
    }
    // A double line crossing on both sides is met at its near line, so the space between its lines
    // stays empty: 0xCF comes down to row 6 only. With a double arm on one side, as in 0xB8, the
    // single line goes on to the far line, or that line would end unjoined.
    if (across_low == 2 && across_high == 2) {
        return near_of(2);
    }
    return far_of(across_low > across_high ? across_low : across_high);
}

// Bit 7 is the leftmost pixel: x 0 sets 0x80, x 3 sets 0x10. Bits are only ever added, so arms may
// overlap, but the rows must start at zero. y must be below CELL_H.
void set_pixel(uint8_t rows[CELL_H], int x, int y) {
    rows[y] |= uint8_t(0x80 >> x);
}

void draw_box(const uint8_t arms[4], uint8_t rows[CELL_H]) {
    const int up = arms[0], down = arms[1], left = arms[2], right = arms[3];
    // These stops and the positions passed to lines below must agree: a single line is at column 3
    // or row 7, a double one at columns 2 and 5 or rows 6 and 9. The first number is the opposite
    // edge, so a line that goes through fills the cell and meets its neighbour.
    const ARM_STOPS from_top{15, 7, 6, 9}, from_bottom{0, 7, 9, 6};
    const ARM_STOPS from_left{7, 3, 2, 5}, from_right{0, 3, 5, 2};
    // Calls draw once for each line of the arm with its position and side; type 0 draws nothing.
    auto lines = [](int type, int single, int low, int high, auto draw) {
        if (type == 1) {
            draw(single, 0);
        }
        if (type == 2) {
            draw(low, -1);
            draw(high, 1);
        }
    };
    lines(up, 3, 2, 5, [&](int x, int side) {
        for (int y = 0; y <= arm_end(side, down, left, right, from_top); y++) {
            set_pixel(rows, x, y);
        }
    });
    lines(down, 3, 2, 5, [&](int x, int side) {
        for (int y = 15; y >= arm_end(side, up, left, right, from_bottom); y--) {
            set_pixel(rows, x, y);
        }
    });
    // For horizontal arms the sides are up and down, so the upper line, row 6, is side -1 and is
    // matched with the up arm.
    lines(left, 7, 6, 9, [&](int y, int side) {
        for (int x = 0; x <= arm_end(side, right, up, down, from_left); x++) {
            set_pixel(rows, x, y);
        }
    });
    lines(right, 7, 6, 9, [&](int y, int side) {
        for (int x = 7; x >= arm_end(side, left, up, down, from_right); x--) {
            set_pixel(rows, x, y);
        }
    });
}

// Shades 0xB0 to 0xB2 and blocks 0xDB to 0xDF.
bool draw_block(int c, uint8_t rows[CELL_H]) {
    for (int y = 0; y < CELL_H; y++) {
        for (int x = 0; x < CELL_W; x++) {
            // A quarter of the pixels: even rows give 0x88, odd rows 0x22. Both repeat within the
            // cell's width and height, so the shade runs on across neighbouring cells without a
            // seam.
            bool light = (y % 2 == 0 && x % 4 == 0) || (y % 2 == 1 && x % 4 == 2);
            bool on = c == 0xB0   ? light
                      : c == 0xB1 ? (x + y) % 2 == 0
                      : c == 0xB2 ? !light
                      : c == 0xDB ? true
                      : c == 0xDC ? y >= 8
                      : c == 0xDD ? x < 4
                      : c == 0xDE ? x >= 4
                      : c == 0xDF ? y < 8
                                  : false;
            if (on) {
                set_pixel(rows, x, y);
            }
        }
    }
    // False means that no pixel was set, and main then takes the character from the font.
    return (c >= 0xB0 && c <= 0xB2) || (c >= 0xDB && c <= 0xDF);
}

// Blended rendering thresholded at half coverage keeps strokes one pixel wide.
void render_glyph(TTF_Font* font, uint16_t codepoint, uint8_t rows[CELL_H]) {
    // Codes 0 and 255 have codepoint 0 in the table. They and characters the font lacks keep their
    // zero rows, and no error is reported.
    if (!codepoint || !TTF_GlyphIsProvided32(font, codepoint)) {
        return;
    }
    SDL_Surface* rendered =
        TTF_RenderGlyph32_Blended(font, codepoint, SDL_Color{255, 255, 255, 255});
    if (!rendered) {
        return;
    }
    // In this format alpha is the top byte of a 32-bit pixel, which the shift by 24 below relies
    // on. The blended glyph carries its coverage there, so the text colour does not matter.
    SDL_Surface* glyph = SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(rendered);
    // A glyph larger than the cell is cut off at the right and bottom, and a smaller one leaves
    // the rest blank. The pitch counts bytes, so the row address is worked out before the cast to
    // 32-bit pixels.
    for (int y = 0; y < CELL_H && y < glyph->h; y++) {
        const uint32_t* line = reinterpret_cast<const uint32_t*>(
            static_cast<uint8_t*>(glyph->pixels) + y * glyph->pitch);
        for (int x = 0; x < CELL_W && x < glyph->w; x++) {
            if ((line[x] >> 24) >= 128) {
                rows[y] |= uint8_t(0x80 >> x);
            }
        }
    }
    SDL_FreeSurface(glyph);
}

bool write_header(const char* path, const uint8_t font[256][CELL_H]) {
    FILE* out = std::fopen(path, "w");
    if (!out) {
        return false;
    }
    std::fprintf(out, "// Generated by quelp_fontgen from DejaVu Sans Mono: the text mode's 8x16 "
                      "font.\n#pragma once\n\n#include <cstdint>\n\n"
                      "constexpr uint8_t TEXT_FONT[256][16] = {\n");
    for (int c = 0; c < 256; c++) {
        std::fprintf(out, "    {");
        for (int y = 0; y < CELL_H; y++) {
            std::fprintf(out, "0x%02X%s", font[c][y], y + 1 < CELL_H ? ", " : "");
        }
        std::fprintf(out, "},\n");
    }
    std::fprintf(out, "};\n");
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quelp_fontgen FONT.ttf OUTPUT.h\n");
        return 2;
    }
    if (TTF_Init() != 0) {
        std::fprintf(stderr, "quelp_fontgen: %s\n", TTF_GetError());
        return 1;
    }
    TTF_Font* font = TTF_OpenFont(argv[1], POINT_SIZE);
    if (!font) {
        std::fprintf(stderr, "quelp_fontgen: %s: %s\n", argv[1], TTF_GetError());
        return 1;
    }
    // Starts as zeros, which the drawing functions need since they only set bits.
    static uint8_t glyphs[256][CELL_H] = {};
    for (int c = 0; c < 256; c++) {
        // 0xDA - 0xB3 is 39, the last index of BOX. Box characters and blocks are settled before
        // the font is asked, so their entries in CP437 are not used.
        if (c >= 0xB3 && c <= 0xDA) {
            draw_box(BOX[c - 0xB3], glyphs[c]);
        } else if (!draw_block(c, glyphs[c])) {
            render_glyph(font, CP437[c], glyphs[c]);
        }
    }
    TTF_CloseFont(font);
    TTF_Quit();
    if (!write_header(argv[2], glyphs)) {
        std::fprintf(stderr, "quelp_fontgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
