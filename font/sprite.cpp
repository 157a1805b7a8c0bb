// Placing a bump sprite into the scene and taking it out again through an undo buffer;
// only the part of the sprite that lies inside the scene is touched.
#include <algorithm>
#include <cstring>

#include "font/font.h"
#include "platform/runtime.h"

namespace {

// The sprite's rows [r0, r1) and columns [k0, k1) that fall inside the scene.
struct VISIBLE {
    size_t w, h;
    int r0, r1, k0, k1;
    bool empty() const { return r0 >= r1 || k0 >= k1; }
};

VISIBLE visible_part(int x, int y, const BSPRITE& what) {
    const int w = std::max(what.xsize, 0), h = std::max(what.ysize, 0);
    const auto clip = [](long long from, long long to) { return int(std::clamp(from, 0LL, to)); };
    VISIBLE v{size_t(w), size_t(h), 0, 0, 0, 0};
    v.r0 = clip(-(long long)y, h);
    v.r1 = clip((long long)SCREEN_H - y, h);
    v.k0 = clip(-(long long)x, w);
    v.k1 = clip((long long)SCREEN_W - x, w);
    return v;
}

// Where the visible part of row r lies in the undo buffer: its screen bytes, its cells.
size_t undo_screen_at(const VISIBLE& v, int r) {
    return r * v.w + v.k0;
}

size_t undo_bump_at(const VISIBLE& v, int r) {
    return v.h * v.w + sizeof(POLARC) * (v.w * r + v.k0);
}

void draw(int x, int y, const BSPRITE& what, const VISIBLE& v) {
    for (int r = v.r0; r < v.r1; ++r) {
        for (int k = v.k0; k < v.k1; ++k) {
            const size_t i = r * v.w + k;
            if (what.pic[i] != 0) {
                screen[y + r][x + k] = what.pic[i];
            }
            if (what.bumpmap[i].h != NO_RELIEF) {
                bumpmap[y + r][x + k] = what.bumpmap[i];
            }
        }
    }
}

} // namespace

void showbsprite(int x, int y, BSPRITE what, uint8_t** undo) {
    const VISIBLE v = visible_part(x, y, what);
    const size_t bytes = (1 + sizeof(POLARC)) * v.w * v.h;
    *undo = static_cast<uint8_t*>(xmalloc(bytes));
    // The parts outside the scene save nothing; zero keeps the buffer's contents defined.
    std::memset(*undo, 0, bytes);
    if (v.empty()) {
        return;
    }
    const size_t count = size_t(v.k1 - v.k0);
    for (int r = v.r0; r < v.r1; ++r) {
        movedata_1(&screen[y + r][x + v.k0], *undo + undo_screen_at(v, r), count);
    }
    for (int r = v.r0; r < v.r1; ++r) {
        movedata_1(&bumpmap[y + r][x + v.k0], *undo + undo_bump_at(v, r), count * sizeof(POLARC));
    }
    draw(x, y, what, v);
}

void hidebsprite(int x, int y, BSPRITE what, const uint8_t* undo) {
    const VISIBLE v = visible_part(x, y, what);
    if (v.empty()) {
        return;
    }
    const size_t count = size_t(v.k1 - v.k0);
    for (int r = v.r0; r < v.r1; ++r) {
        movedata_1(undo + undo_screen_at(v, r), &screen[y + r][x + v.k0], count);
    }
    for (int r = v.r0; r < v.r1; ++r) {
        movedata_1(undo + undo_bump_at(v, r), &bumpmap[y + r][x + v.k0], count * sizeof(POLARC));
    }
}

void movedata_1(const void* source, void* destination, size_t count) {
    const auto* from = static_cast<const uint8_t*>(source);
    auto* to = static_cast<uint8_t*>(destination);
    for (size_t i = 0; i < count; ++i) {
        to[i] = from[i];
    }
}
