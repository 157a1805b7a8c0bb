// The known scene and fonts of the app targets, and the looks at the scene after each step.
#include "fuzz/terminal_scene.h"

#include <algorithm>
#include <cstring>

#include "platform/pc.h"
#include "platform/runtime.h"

namespace {

MOUSE_DATA mouse_record{SCREEN_W / 2, SCREEN_H / 2, {0, 0, 0}, 0, 0, 0, SCREEN_W - 1, SCREEN_H - 1};

// The glyphs lie side by side, so row y of glyph g starts at y * strip + g * NAME_W. Both planes
// share this layout and come from xmalloc; the caller takes them over with the sprite.
BSPRITE name_font() {
    constexpr int strip = FONT_GLYPHS * NAME_W;
    BSPRITE f{NAME_W, NAME_H, static_cast<uint8_t*>(xmalloc(strip * NAME_H)),
              static_cast<POLARC*>(xmalloc(strip * NAME_H * sizeof(POLARC)))};
    for (int y = 0; y < NAME_H; ++y) {
        for (int x = 0; x < strip; ++x) {
            // Column 23 falls in glyph 2 at its column 3, so it gets material 152 and relief (2,
            // -2); column 29 is that glyph's last and stays blank. Glyph 0 has no ink at all.
            int g = x / NAME_W;
            bool ink = g != 0 && x % NAME_W != NAME_W - 1;
            f.pic[y * strip + x] = ink ? uint8_t(NAME_MATERIAL + g) : 0;
            f.bumpmap[y * strip + x] = ink ? POLARC{g, -g} : POLARC{NO_RELIEF, 0};
        }
    }
    return f;
}

// Unlike the name font, the digits are stacked: digit d starts at row d * DIGIT_H of a sheet one
// glyph wide. There is no relief plane, hence the null pointer.
BSPRITE digit_font() {
    BSPRITE f{DIGIT_W, DIGIT_H, static_cast<uint8_t*>(xmalloc(DIGIT_GLYPHS * DIGIT_W * DIGIT_H)),
              nullptr};
    for (int d = 0; d < DIGIT_GLYPHS; ++d) {
        for (int y = 0; y < DIGIT_H; ++y) {
            for (int x = 0; x < DIGIT_W; ++x) {
                f.pic[(d * DIGIT_H + y) * DIGIT_W + x] =
                    x && y ? uint8_t(DIGIT_MATERIAL + d) : uint8_t(0);
            }
        }
    }
    return f;
}

std::string at(int x, int y) {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
}

} // namespace

// Values run from 1 to 50, below the materials of both fonts, so a background pixel can't pass for
// a glyph. Column 10 of row 20 gives 1 + 70 % 50 = 21.
uint8_t scene_pixel(int y, int x) {
    return uint8_t(1 + (x + 3 * y) % 50);
}

// Each cell is unique and neither part is ever zero, so relief_fault can tell an untouched cell
// from a flattened one.
POLARC scene_cell(int y, int x) {
    return POLARC{x + 1, -(y + 1)};
}

void terminal_init() {
    renderer_init(BUMP_SCALE);
    pc_reset();
    compo_font = name_font();
    rank_font = digit_font();
}

void terminal_reset() {
    // The first call paints the planes and keeps a copy; later calls skip the arithmetic and only
    // copy it back.
    static const SNAPSHOT painted = [] {
        for (int y = 0; y < SCREEN_H; ++y) {
            for (int x = 0; x < SCREEN_W; ++x) {
                screen[y][x] = scene_pixel(y, x);
                bumpmap[y][x] = scene_cell(y, x);
            }
        }
        return snapshot();
    }();
    std::memcpy(screen, painted.screen.data(), sizeof screen);
    std::memcpy(bumpmap, painted.bump.data(), sizeof bumpmap);
    act_compo = act_rank = -1;
    exit_program = light_changed = 0;
    screen_changed = 1;
    componum = 0;
    std::memset(compos, 0, sizeof compos);
    std::memset(compopics, 0, sizeof compopics);
    std::memset(cwin, 0, sizeof cwin);
    std::memset(rlist, 0, sizeof rlist);
    votefile = -1;
    sound_on = display_on = 0;
    mouse_data = &mouse_record;
    alloc_buffers();
    // Must follow the painting: field_fault takes rank_originals as the fields' clean background.
    capture_rank_originals();
}

// The sums are made in 64 bits so that a position near the int limit can't wrap before the clamp.
// A sprite 10 wide at x = -4 gives columns 0 to 6, the end exclusive; one wholly to the right gets
// x1 == x2 == SCREEN_W.
PIXEL_BOX name_box(const COMPO& c, const BSPRITE& pic) {
    auto clip = [](int64_t v, int hi) { return int(std::clamp<int64_t>(v, 0, hi)); };
    return PIXEL_BOX{clip(c.x, SCREEN_W), clip(c.y, SCREEN_H),
                     clip(int64_t(c.x) + pic.xsize, SCREEN_W),
                     clip(int64_t(c.y) + pic.ysize, SCREEN_H)};
}

PIXEL_BOX field_box(int rank) {
    return PIXEL_BOX{RANK_X, RANK_ROWS[rank][0], RANK_X + RANK_W, RANK_ROWS[rank][0] + RANK_H};
}

// Both planes are copied row by row without gaps, so the checks below find a pixel at y * SCREEN_W
// + x.
SNAPSHOT snapshot() {
    return SNAPSHOT{Bytes(&screen[0][0], &screen[0][0] + SCREEN_PIXELS),
                    std::vector<POLARC>(&bumpmap[0][0], &bumpmap[0][0] + SCREEN_PIXELS)};
}

std::string relief_fault(const SNAPSHOT& before, const std::vector<PIXEL_BOX>& flat) {
    bool mask[SCREEN_W];
    for (int y = 0; y < SCREEN_H; ++y) {
        const POLARC* then = &before.bump[size_t(y) * SCREEN_W];
        bool crossed = false;
        std::fill_n(mask, SCREEN_W, false);
        for (const PIXEL_BOX& b : flat) {
            // Empty boxes ask for nothing and are passed over. The others must already be clipped
            // to the scene, as name_box does, because the mask is just one row wide.
            if (b.y1 <= y && y < b.y2 && b.x1 < b.x2) {
                std::fill(mask + b.x1, mask + b.x2, true);
                crossed = true;
            }
        }
        // The quick way out holds only for rows that no box crosses: in a crossed row, unchanged
        // relief is itself a fault, since the scene is nowhere flat.
        if (!crossed && std::memcmp(bumpmap[y], then, sizeof bumpmap[y]) == 0) {
            continue;
        }
        for (int x = 0; x < SCREEN_W; ++x) {
            const POLARC& now = bumpmap[y][x];
            if (mask[x] ? now.h != 0 || now.v != 0 : now.h != then[x].h || now.v != then[x].v) {
                return "relief at " + at(x, y) + (mask[x] ? " is not flat" : " changed");
            }
        }
    }
    return {};
}

std::string picture_fault_outside_fields(const SNAPSHOT& before) {
    for (int y = 0; y < SCREEN_H; ++y) {
        const uint8_t* then = &before.screen[size_t(y) * SCREEN_W];
        if (std::memcmp(screen[y], then, SCREEN_W) == 0) {
            continue;
        }
        // The three fields share their columns, so testing their left edge settles whether row y
        // runs through one of them.
        bool field_row = field_box(0).holds(RANK_X, y) || field_box(1).holds(RANK_X, y) ||
                         field_box(2).holds(RANK_X, y);
        for (int x = 0; x < SCREEN_W; ++x) {
            bool field = field_row && RANK_X <= x && x < RANK_X + RANK_W;
            if (!field && screen[y][x] != then[x]) {
                return "pixel at " + at(x, y) + " changed outside the rank fields";
            }
        }
    }
    return {};
}

// Two passes: first no pixel may be foreign, then no digit may be missing. Either alone would let
// a fault by, as an untouched field passes the first. `rank` is not range-checked.
std::string field_fault(int rank, const RNUMBER digits) {
    const PIXEL_BOX b = field_box(rank);
    for (int y = b.y1; y < b.y2; ++y) {
        for (int x = b.x1; x < b.x2; ++x) {
            uint8_t p = screen[y][x];
            if (p == rank_originals[rank][(y - b.y1) * RANK_W + (x - b.x1)]) {
                continue;
            }
            bool digit = false;
            for (int i = 0; i < DIGITS; ++i) {
                // Entry values from DIGIT_GLYPHS up have no glyph and so permit no material; a 4
                // permits material 104.
                digit |= digits[i] < DIGIT_GLYPHS && p == DIGIT_MATERIAL + digits[i];
            }
            if (!digit) {
                return "field " + std::to_string(rank) + " shows material " + std::to_string(p) +
                       " at " + at(x, y);
            }
        }
    }
    // The font's digits fit the field whole: each digit the entry has is seen.
    for (int i = 0; i < DIGITS; ++i) {
        // A value without a glyph counts as seen from the start, which skips the search. Repeated
        // digits are each looked for, and one pixel can answer for both.
        bool seen = digits[i] >= DIGIT_GLYPHS;
        for (int y = b.y1; y < b.y2 && !seen; ++y) {
            for (int x = b.x1; x < b.x2 && !seen; ++x) {
                seen = screen[y][x] == DIGIT_MATERIAL + digits[i];
            }
        }
        if (!seen) {
            return "field " + std::to_string(rank) + " lacks its digit " +
                   std::to_string(digits[i]);
        }
    }
    return {};
}
