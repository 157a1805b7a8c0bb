// show: every data file in a form a person reads; pictures become PNGs, the rest text.
#include <algorithm>
#include <cstdio>
#include <libopenmpt/libopenmpt.hpp>

#include "tools/common/files.h"
#include "tools/quelp-assets/commands.h"
#include "tools/quelp-assets/compos_source.h"
#include "tools/quelp-assets/material_table.h"
#include "tools/quelp-assets/png_io.h"

namespace quelp {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string without_extension(const std::string& path) {
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    return dot == std::string::npos || (slash != std::string::npos && dot < slash)
               ? path
               : path.substr(0, dot);
}

// A plane of small values stretched to the full grey range and magnified, so it can be seen.
std::vector<uint8_t> magnified(const std::vector<uint8_t>& plane, int w, int h, int zoom) {
    int top = std::max<int>(1, *std::max_element(plane.begin(), plane.end()));
    std::vector<uint8_t> out(size_t(w) * zoom * h * zoom);
    for (int y = 0; y < h * zoom; ++y) {
        for (int x = 0; x < w * zoom; ++x) {
            out[size_t(y) * w * zoom + x] =
                uint8_t(plane[size_t(y / zoom) * w + x / zoom] * 255 / top);
        }
    }
    return out;
}

void wrote(const std::string& path) {
    std::printf("wrote %s\n", path.c_str());
}

void show_compos(const std::string& file, const Options& o) {
    Charmap map = read_charmap(o.get("chr", joined(directory_of(file), CHARMAP_FILE)));
    std::fputs(compos_source_text(read_compos(file), map).c_str(), stdout);
}

std::string digits_text(const Ballot& b, int compo, int rank) {
    std::string s;
    for (int d = 0; d < 3; ++d) {
        uint8_t v = b[size_t(ballot_offset(compo, rank, d))];
        s += v <= 9 ? char('0' + v) : '?';
    }
    return s;
}

// Each competition's name beside its three numbers; entries past the list show only if set.
void show_ballot(const std::string& file, const Options& o) {
    std::string dir = directory_of(file);
    Ballot b = read_ballot(file);
    auto compos = read_compos(o.get("cmp", joined(dir, COMPO_FILE)));
    Charmap map = read_charmap(o.get("chr", joined(dir, CHARMAP_FILE)));
    for (int i = 0; i < MAX_COMPOS; ++i) {
        bool listed = i < int(compos.size());
        bool set =
            std::any_of(b.begin() + 9 * i, b.begin() + 9 * i + 9, [](uint8_t v) { return v; });
        if (!listed && !set) {
            continue;
        }
        std::string name = listed ? map.decode(compos[i].name, NAME_BYTES)
                                  : "(no competition " + std::to_string(i) + ")";
        std::printf("%2d %-16s 1st %s  2nd %s  3rd %s\n", i, name.c_str(),
                    digits_text(b, i, 0).c_str(), digits_text(b, i, 1).c_str(),
                    digits_text(b, i, 2).c_str());
    }
}

void show_scene(const std::string& file, const Options& o) {
    Scene s = read_scene(file);
    std::string base = o.get("o", without_extension(file));
    write_grey_png(base + "-materials.png", s.material, SCREEN_W, SCREEN_H);
    wrote(base + "-materials.png");
    write_grey_png(base + "-heights.png", s.height, SCREEN_W, SCREEN_H);
    wrote(base + "-heights.png");
}

// The strip's colour plane above its height plane, both stretched and magnified four times.
void show_bump_font(const std::string& file, const Options& o) {
    BumpFont f = read_bump_font(file);
    std::vector<uint8_t> colour = magnified(f.color, f.width, f.height, 4);
    std::vector<uint8_t> relief = magnified(f.relief, f.width, f.height, 4);
    colour.insert(colour.end(), relief.begin(), relief.end());
    std::string out = o.get("o", file + ".png");
    write_grey_png(out, colour, f.width * 4, f.height * 8);
    std::printf("%d glyphs of %d by %d pixels\n", FONT_GLYPHS, f.glyph_width(), f.height);
    wrote(out);
}

void show_digit_font(const std::string& file, const Options& o) {
    DigitFont f = read_digit_font(file);
    std::string out = o.get("o", file + ".png");
    write_grey_png(out, magnified(f.strip, f.width, f.height, 4), f.width * 4, f.height * 4);
    std::printf("10 digits of %d by %d pixels\n", f.glyph_width(), f.height);
    wrote(out);
}

void show_charmap(const std::string& file) {
    Charmap map = read_charmap(file);
    for (size_t i = 0; i < map.chars.size(); ++i) {
        std::printf("%2zu '%c'\n", i + 1, map.chars[i]);
    }
}

void show_module(const std::string& file) {
    auto bytes = read_file(file);
    try {
        openmpt::module m(bytes);
        std::printf("%s: \"%s\", %d channels, %d patterns, %d orders, %d instruments, %.1f s\n",
                    m.get_metadata("type_long").c_str(), m.get_metadata("title").c_str(),
                    m.get_num_channels(), m.get_num_patterns(), m.get_num_orders(),
                    m.get_num_samples(), m.get_duration_seconds());
        for (const auto& name : m.get_sample_names()) {
            std::printf("  %s\n", name.c_str());
        }
    } catch (const openmpt::exception& e) {
        throw FormatError(file + ": " + e.what());
    }
}

} // namespace

void command_show(const Options& o) {
    if (o.positional.empty()) {
        throw UsageError("missing the file to show");
    }
    const std::string& f = o.positional[0];
    if (ends_with(f, ".cmp")) {
        show_compos(f, o);
    } else if (ends_with(f, ".vte")) {
        show_ballot(f, o);
    } else if (ends_with(f, ".mat")) {
        std::fputs(material_table_text(read_materials(f)).c_str(), stdout);
    } else if (ends_with(f, ".gfx")) {
        show_scene(f, o);
    } else if (ends_with(f, ".bft")) {
        show_bump_font(f, o);
    } else if (ends_with(f, ".ft")) {
        show_digit_font(f, o);
    } else if (ends_with(f, ".chr")) {
        show_charmap(f);
    } else if (ends_with(f, ".s3m")) {
        show_module(f);
    } else {
        throw UsageError(
            f + ": not a name the terminal reads (.cmp .vte .mat .gfx .bft .ft .chr .s3m)");
    }
}

} // namespace quelp
