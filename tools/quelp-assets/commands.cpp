// The commands that make one data file each, and the demo set that makes them all.
#include "tools/quelp-assets/commands.h"

#include <cstdio>
#include <filesystem>

#include "platform/installation.h"
#include "tools/common/files.h"
#include "tools/common/s3m.h"
#include "tools/quelp-assets/compos_source.h"
#include "tools/quelp-assets/font_gen.h"
#include "tools/quelp-assets/layout.h"
#include "tools/quelp-assets/material_table.h"
#include "tools/quelp-assets/music.h"
#include "tools/quelp-assets/party.h"
#include "tools/quelp-assets/png_io.h"
#include "tools/quelp-assets/raster.h"
#include "tools/quelp-assets/scene_gen.h"

namespace quelp {

// Each command takes its operands by position through arg, reads or generates its data in memory
// and hands the result to a writer. They return 0 on success and leave failures to exceptions.
// Sources that are not named on the command line come from default_assets, except that the compos
// command looks beside its list first, through source_beside. The demo command makes a whole set,
// sharing party_outputs with build.
std::string default_assets() {
    return joined(data_dir(), "assets");
}

// The fallback path is returned without a test of its own, so a file absent from both places is
// left to whoever reads it. The notice goes to standard error, which keeps standard output for
// results.
std::string source_beside(const std::string& dir, const std::string& name) {
    std::string beside = joined(dir, name);
    if (std::filesystem::exists(beside)) {
        return beside;
    }
    std::string own = joined(default_assets(), name);
    std::fprintf(stderr, "%s: none in %s, the tool's own: %s\n", name.c_str(), dir.c_str(),
                 own.c_str());
    return own;
}

// The result refers into o.operands, so it is valid only while o lives.
const std::string& arg(const COMMAND_LINE& o, size_t i, const char* what) {
    if (i >= o.operands.size()) {
        throw UsageError(std::string("missing ") + what);
    }
    return o.operands[i];
}

int command_compos(const COMMAND_LINE& o) {
    const std::string& src = arg(o, 0, "the competition list (text)");
    const std::string& out = arg(o, 1, "the output file");
    // The companions are looked for beside the list, not in the working folder: "party/compos.txt"
    // leads to "party/charmap.txt" and "party/layout.txt".
    std::string dir = directory_of(src);
    std::string charmap =
        o.has("charmap") ? o.value("charmap", "") : source_beside(dir, "charmap.txt");
    std::string layout = o.has("layout") ? o.value("layout", "") : source_beside(dir, "layout.txt");
    // The sources are read as arguments, before write_compos is entered, so a bad one throws
    // before any output is begun.
    write_compos(out, read_compos_source(src, checked_charmap(charmap), read_layout(layout),
                                         NAME_GLYPH_W, NAME_GLYPH_H));
    return 0;
}

int command_scene(const COMMAND_LINE& o) {
    Scene s;
    // The option changes what the operands mean: with a layout the output is operand 0, without
    // one it is operand 2, after the two pictures.
    if (o.has("layout")) {
        s = generate_scene(read_layout(o.value("layout", "")), o.value("ttf", DEFAULT_TTF));
        write_scene(arg(o, 0, "the output file"), s);
        return 0;
    }
    s.material = read_material_png(arg(o, 0, "the material picture (PNG)"));
    s.height = read_height_png(arg(o, 1, "the height picture (PNG)"));
    write_scene(arg(o, 2, "the output file"), s);
    return 0;
}

int command_materials(const COMMAND_LINE& o) {
    write_materials(arg(o, 1, "the output file"),
                    read_material_table(arg(o, 0, "the material table (text)")));
    return 0;
}

int command_font(const COMMAND_LINE& o) {
    std::string dir = default_assets();
    // Taken before the fonts are rendered, so a missing operand is reported without that work.
    const std::string& out = arg(o, 0, "the output file");
    Charmap map = checked_charmap(o.value("charmap", joined(dir, "charmap.txt")));
    Layout l = read_layout(o.value("layout", joined(dir, "layout.txt")));
    write_bump_font(out,
                    generate_bump_font(map, o.value("ttf", DEFAULT_TTF), l.name_face, l.name_rim));
    // Written from the same map that placed the glyphs, so the codes in the map file agree with
    // the positions in the font.
    if (std::string chr = o.value("chr", ""); !chr.empty()) {
        write_charmap(chr, map);
    }
    return 0;
}

int command_digits(const COMMAND_LINE& o) {
    Layout l = read_layout(o.value("layout", joined(default_assets(), "layout.txt")));
    write_digit_font(arg(o, 0, "the output file"),
                     generate_digit_font(o.value("ttf", DEFAULT_TTF), l.digit_face, l.digit_rim));
    return 0;
}

int command_ballot(const COMMAND_LINE& o) {
    write_ballot(arg(o, 0, "the output file"), Ballot{});
    return 0;
}

int command_music(const COMMAND_LINE& o) {
    s3m_write(arg(o, 0, "the output file"), compose_demo_song());
    return 0;
}

int command_demo(const COMMAND_LINE& o) {
    const std::string& dir = arg(o, 0, "the output folder");
    std::string src = o.value("assets", default_assets());
    std::string ttf = o.value("ttf", DEFAULT_TTF);
    // Refused, and the files made in memory, before anything is written, so that a refusal or
    // a bad source leaves the folder as it was.
    refuse_voted_ballot(joined(dir, BALLOT_FILE));
    // The scene pictures are left unset, which makes party_outputs draw the scene from the layout.
    PartySources s;
    s.compos = joined(src, "compos.txt");
    s.materials = joined(src, "materials.txt");
    s.layout = joined(src, "layout.txt");
    s.charmap = joined(src, "charmap.txt");
    std::vector<BuiltFile> outputs = party_outputs(dir, s, ttf);
    // A folder that already exists is no error here.
    std::filesystem::create_directories(dir);
    for (const BuiltFile& out : outputs) {
        write_file(out.path, out.bytes);
    }
    // The ballot and the music are not among party_outputs because no source file describes them.
    // Both are written on each run, whereas build writes them only where nothing is present.
    write_ballot(joined(dir, BALLOT_FILE), Ballot{});
    s3m_write(joined(dir, MUSIC_FILE), compose_demo_song());
    return 0;
}

} // namespace quelp
