// Heights are built as a sum of shapes (plates, type, rivets) over a surface texture that each
// plate replaces with its own, then rounded into the 8-bit height map around a middle level.
#include "tools/quelp-assets/scene_gen.h"

#include <algorithm>
#include <cmath>

#include "tools/quelp-assets/raster.h"

namespace quelp {

namespace {

constexpr int SS = 4;              // supersampling of scene type
constexpr float TYPE_BEVEL = 1.4f; // pixels from a letter's outline to its top

struct Canvas {
    Plane shape{SCREEN_W, SCREEN_H};   // plates, type and rivets, added up
    Plane texture{SCREEN_W, SCREEN_H}; // the fine relief of whatever surface is on top
    Scene scene;
    void paint(int x, int y, int material) {
        if (x >= 0 && y >= 0 && x < SCREEN_W && y < SCREEN_H) {
            scene.material[size_t(y) * SCREEN_W + x] = uint8_t(material);
        }
    }
};

// Brushed metal: every row has its own gentle wave along x, so the light catches streaks.
float texture_at(Texture t, int x, int y, int seed) {
    switch (t) {
    case Texture::brushed:
        return 1.3f * value_noise(x / 37.0f, float(y), seed) +
               0.5f * value_noise(x / 5.0f, float(y), seed + 1);
    case Texture::grain:
        return 2.2f * value_noise(x / 7.0f, y / 7.0f, seed) +
               1.2f * value_noise(x / 2.5f, y / 2.5f, seed + 1) +
               0.6f * value_noise(float(x), float(y), seed + 2);
    case Texture::smooth:
        break;
    }
    return 0;
}

void draw_surface(Canvas& c, const LayoutItem& it) {
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            c.texture.at(x, y) = texture_at(it.texture, x, y, it.seed);
            c.paint(x, y, it.material);
        }
    }
}

// A raised rim around the whole scene, sloping down towards the middle.
void draw_frame(Canvas& c, const LayoutItem& it) {
    float w = float(it.rect.w);
    for (int y = 0; y < SCREEN_H; ++y) {
        for (int x = 0; x < SCREEN_W; ++x) {
            float e = float(std::min({x, y, SCREEN_W - 1 - x, SCREEN_H - 1 - y})) + 0.5f;
            if (e >= w) {
                continue;
            }
            c.shape.at(x, y) += it.depth * std::clamp((w - e) / 2.0f, 0.0f, 1.0f);
            c.paint(x, y, it.material);
        }
    }
}

void draw_panel(Canvas& c, const LayoutItem& it) {
    const Rect& r = it.rect;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, SCREEN_H); ++y) {
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, SCREEN_W); ++x) {
            float e =
                float(std::min({x - r.x, y - r.y, r.x + r.w - 1 - x, r.y + r.h - 1 - y})) + 0.5f;
            c.shape.at(x, y) += it.depth * std::min(e / it.bevel, 1.0f);
            c.texture.at(x, y) = texture_at(it.texture, x, y, it.seed);
            c.paint(x, y, it.material);
        }
    }
}

// Type with a bevelled rim: the profile rises over TYPE_BEVEL pixels from the outline, and
// the letters' tops are smooth whatever surface they stand on.
void draw_text(Canvas& c, const LayoutItem& it, const std::string& ttf) {
    // Measured first: a line far wider than the scene would cost its whole picture to draw.
    int width = text_width(ttf, it.size, it.words);
    if (width > SCREEN_W) {
        throw FormatError(it.origin + ": the text is " + std::to_string(width) +
                          " pixels wide at size " + std::to_string(it.size) +
                          ", wider than the 320-pixel scene; make it smaller or shorter");
    }
    TypeMetrics m;
    Plane big = render_text(ttf, it.size, it.words, SS, &m);
    Plane dist = inside_distance(big);
    for (float& d : dist.v) {
        d = std::min(d / (TYPE_BEVEL * SS), 1.0f);
    }
    Plane cover = shrink(big, SS), profile = shrink(dist, SS);
    int x0 = it.rect.x;
    if (it.align == Align::center) {
        x0 -= cover.w / 2;
    } else if (it.align == Align::right) {
        x0 -= cover.w;
    }
    int y0 = it.rect.y - (m.ascent - m.cap) / SS;
    for (int y = 0; y < cover.h; ++y) {
        for (int x = 0; x < cover.w; ++x) {
            int sx = x0 + x, sy = y0 + y;
            if (!c.shape.inside(sx, sy) || cover.at(x, y) <= 0) {
                continue;
            }
            float p = profile.at(x, y);
            c.shape.at(sx, sy) += it.depth * p;
            c.texture.at(sx, sy) *= 1 - p;
            if (cover.at(x, y) >= 0.5f) {
                c.paint(sx, sy, it.material);
            }
        }
    }
}

void draw_rivet(Canvas& c, const LayoutItem& it) {
    float r = float(it.rect.w);
    for (int y = it.rect.y - it.rect.w; y <= it.rect.y + it.rect.w; ++y) {
        for (int x = it.rect.x - it.rect.w; x <= it.rect.x + it.rect.w; ++x) {
            float dx = float(x - it.rect.x), dy = float(y - it.rect.y);
            float q = 1 - (dx * dx + dy * dy) / (r * r);
            if (q <= 0 || !c.shape.inside(x, y)) {
                continue;
            }
            c.shape.at(x, y) += 2.5f * r * std::sqrt(q);
            c.texture.at(x, y) = 0;
            c.paint(x, y, it.material);
        }
    }
}

} // namespace

Scene generate_scene(const Layout& layout, const std::string& ttf) {
    Canvas c;
    for (const auto& it : layout.items) {
        switch (it.kind) {
        case LayoutItem::surface:
            draw_surface(c, it);
            break;
        case LayoutItem::frame:
            draw_frame(c, it);
            break;
        case LayoutItem::panel:
            draw_panel(c, it);
            break;
        case LayoutItem::text:
            draw_text(c, it, ttf);
            break;
        case LayoutItem::rivet:
            draw_rivet(c, it);
            break;
        }
    }
    for (size_t i = 0; i < c.scene.height.size(); ++i) {
        float h = 128 + c.shape.v[i] + c.texture.v[i];
        c.scene.height[i] = uint8_t(std::clamp(std::lround(h), 0L, 255L));
    }
    return c.scene;
}

} // namespace quelp
