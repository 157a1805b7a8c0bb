// show: every data file in a form a person reads. Text goes to standard output; pictures are
// written only where -o asks for them, never beside the data unasked.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <libopenmpt/libopenmpt.hpp>
#include <map>

#include "formats/votekeys.h"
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

// The base of the two pictures of one -o: "scene.png" and "scene" both give "scene".
std::string picture_base(const std::string& out) {
    return ends_with(out, ".png") ? out.substr(0, out.size() - 4) : out;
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

// The materials a plane uses and how many pixels each; a font's 0 is no material.
std::string materials_used(const std::vector<uint8_t>& plane, bool zero_is_none) {
    std::map<int, size_t> count;
    for (uint8_t m : plane) {
        if (m || !zero_is_none) {
            ++count[m];
        }
    }
    std::string out;
    for (const auto& [m, n] : count) {
        out += (out.empty() ? "" : ", ") + std::to_string(m) + " (" + std::to_string(n) + ")";
    }
    return out.empty() ? "none" : out;
}

// The map that decodes the names of a competition list: quelp.chr beside it, else its
// source charmap.txt there, else the tool's own.
Charmap charmap_for(const std::string& compo_file, const COMMAND_LINE& o) {
    if (o.has("chr")) {
        return read_charmap(o.value("chr", ""));
    }
    std::string dir = directory_of(compo_file);
    if (std::filesystem::exists(joined(dir, CHARMAP_FILE))) {
        return read_charmap(joined(dir, CHARMAP_FILE));
    }
    return read_charmap(source_beside(dir, "charmap.txt"));
}

void show_compos(const std::string& file, const COMMAND_LINE& o) {
    Charmap map = charmap_for(file, o);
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

// The competition list for a ballot: --cmp's file, or the quelp.cmp of its folder, else the
// one beside the ballot. A kiosk's ballot folder holds none: a data folder's is named then.
std::string list_for(const std::string& ballot, const COMMAND_LINE& o) {
    std::string cmp = o.value("cmp", directory_of(ballot));
    if (std::filesystem::is_directory(cmp)) {
        cmp = joined(cmp, COMPO_FILE);
    }
    if (!std::filesystem::exists(cmp)) {
        throw FormatError(cmp + ": no competition list there; --cmp names one, or the data " +
                          "folder that holds it");
    }
    return cmp;
}

// The kiosk's record after the ballot: when and where the visit was, and whether it was made
// with the list shown, as the tally counts only those.
void show_visit(const VISIT_RECORD& r, const std::string& cmp) {
    time_t at = time_t(r.time);
    struct tm when;
    char stamp[64] = "?";
    if (localtime_r(&at, &when)) {
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S %z", &when);
    }
    std::string terminal(r.terminal, strnlen(r.terminal, sizeof r.terminal));
    for (char& c : terminal) {
        c = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    }
    std::string ours = hex(list_checksum(read_file(cmp)).data(), sizeof r.list_checksum);
    std::string its = hex(r.list_checksum, sizeof r.list_checksum);
    std::printf("visit record: %s, terminal %s\nlist %s: %s\n", stamp, terminal.c_str(),
                its.c_str(),
                its == ours ? ("the list of " + cmp).c_str()
                            : ("not the list of " + cmp + " (" + ours +
                               "), so the tally does not count it with that list")
                                  .c_str());
}

// Each competition's name beside its three numbers; entries past the list show only if set.
void show_ballot(const std::string& file, const COMMAND_LINE& o) {
    Ballot b = read_ballot(file);
    std::string cmp = list_for(file, o);
    auto compos = read_compos(cmp);
    Charmap map = charmap_for(cmp, o);
    for (int i = 0; i < MAX_COMPOS; ++i) {
        bool listed = i < int(compos.size());
        bool set =
            std::any_of(b.begin() + 9 * i, b.begin() + 9 * i + 9, [](uint8_t v) { return v; });
        if (!listed && !set) {
            continue;
        }
        std::string name = listed ? map.decode(compos[i].name, NAME_BYTES)
                                  : "(no competition " + std::to_string(i + 1) + ")";
        std::printf("%2d %-16s 1st %s  2nd %s  3rd %s\n", i + 1, name.c_str(),
                    digits_text(b, i, 0).c_str(), digits_text(b, i, 1).c_str(),
                    digits_text(b, i, 2).c_str());
    }
    auto bytes = read_file(file, size_t(VISIT_RECORD_OFFSET) + sizeof(VISIT_RECORD));
    if (auto record = visit_record_in(bytes.data(), bytes.size())) {
        show_visit(*record, cmp);
    } else {
        std::printf("no visit record: a plain terminal's ballot\n");
    }
}

// A material as a flat surface shows it with the light straight above: its colour times
// ambient plus diffuse, so that a picture of indices is seen in the scene's colours.
uint32_t lit_flat(const MATERIAL& m) {
    uint32_t rgb = 0;
    for (int c = 0; c < 3; ++c) {
        float v = float(m.color[c]) * (m.ambient + m.diffuse);
        rgb = rgb << 8 | uint32_t(std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 255.0f));
    }
    return rgb;
}

// The material picture's palette: quelp.mat beside the scene (or --mat), else greys.
std::array<uint32_t, 256> scene_palette(const std::string& file, const COMMAND_LINE& o) {
    std::string mat = o.value("mat", joined(directory_of(file), MATERIAL_FILE));
    std::array<uint32_t, 256> palette;
    if (!o.has("mat") && !std::filesystem::exists(mat)) {
        std::fprintf(stderr,
                     "%s: no material table beside the scene, the indices drawn as "
                     "greys\n",
                     mat.c_str());
        for (uint32_t i = 0; i < 256; ++i) {
            palette[i] = i << 16 | i << 8 | i;
        }
        return palette;
    }
    MaterialList list = read_materials(mat);
    for (int i = 0; i < MATERIALS; ++i) {
        palette[i] = lit_flat(list[i]);
    }
    return palette;
}

void show_scene(const std::string& file, const COMMAND_LINE& o) {
    Scene s = read_scene(file);
    auto [low, high] = std::minmax_element(s.height.begin(), s.height.end());
    std::printf("%d by %d pixels; heights %d to %d; materials (pixels): %s\n", SCREEN_W, SCREEN_H,
                *low, *high, materials_used(s.material, false).c_str());
    if (!o.has("o")) {
        return;
    }
    std::string base = picture_base(o.value("o", ""));
    write_indexed_png(base + "-materials.png", s.material, SCREEN_W, SCREEN_H,
                      scene_palette(file, o));
    wrote(base + "-materials.png");
    write_grey_png(base + "-heights.png", s.height, SCREEN_W, SCREEN_H);
    wrote(base + "-heights.png");
}

// The strip's colour plane above its height plane, both stretched and magnified four times.
void show_bump_font(const std::string& file, const COMMAND_LINE& o) {
    BumpFont f = read_bump_font(file);
    std::printf("%d glyphs of %d by %d pixels; materials (pixels): %s\n", FONT_GLYPHS,
                f.glyph_width(), f.height, materials_used(f.color, true).c_str());
    if (!o.has("o")) {
        return;
    }
    std::vector<uint8_t> colour = magnified(f.color, f.width, f.height, 4);
    std::vector<uint8_t> relief = magnified(f.relief, f.width, f.height, 4);
    colour.insert(colour.end(), relief.begin(), relief.end());
    std::string out = o.value("o", "");
    write_grey_png(out, colour, f.width * 4, f.height * 8);
    wrote(out);
}

void show_digit_font(const std::string& file, const COMMAND_LINE& o) {
    DigitFont f = read_digit_font(file);
    std::printf("10 digits of %d by %d pixels; materials (pixels): %s\n", f.glyph_width(), f.height,
                materials_used(f.strip, true).c_str());
    if (!o.has("o")) {
        return;
    }
    std::string out = o.value("o", "");
    write_grey_png(out, magnified(f.strip, f.width, f.height, 4), f.width * 4, f.height * 4);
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

int command_show(const COMMAND_LINE& o) {
    if (o.operands.empty()) {
        throw UsageError("missing the file to show");
    }
    const std::string& f = o.operands[0];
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
    return 0;
}

} // namespace quelp
