// new and build: a party's folder of sources made in one step, and its data files made from
// them. build writes only the files whose bytes change and never touches a ballot.
#include "tools/quelp-assets/party.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "tools/common/files.h"
#include "tools/common/s3m.h"
#include "tools/quelp-assets/commands.h"
#include "tools/quelp-assets/compos_source.h"
#include "tools/quelp-assets/font_gen.h"
#include "tools/quelp-assets/layout.h"
#include "tools/quelp-assets/material_table.h"
#include "tools/quelp-assets/music.h"
#include "tools/quelp-assets/png_io.h"
#include "tools/quelp-assets/raster.h"
#include "tools/quelp-assets/scene_gen.h"

namespace fs = std::filesystem;

namespace quelp {

namespace {

// Fills a party's folder with editable sources and turns them into data files. For build,
// party_sources settles which file each source comes from, source_problems collects the mistakes
// in them, and party_outputs encodes the results in memory; only then is anything written, and
// check_folder gives the final status. source_problems has to come before party_outputs, which
// stops at the first error it meets. The paths in PartySources are the state these steps share;
// own_source tells from a path alone whether the folder or the tool supplied it.
const char* const SOURCES[] = {"compos.txt", "materials.txt", "layout.txt", "charmap.txt",
                               PARTY_NOTE};

// Anything at the path, a link that leads nowhere included.
bool present(const std::string& path) {
    // With an error code the query does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

std::string own_or_tools(const std::string& dir, const std::string& name, bool say) {
    // A dangling link counts as the folder's own, so reading it fails visibly instead of the
    // tool's file quietly taking its place.
    if (present(joined(dir, name))) {
        return joined(dir, name);
    }
    return say ? source_beside(dir, name) : joined(default_assets(), name);
}

} // namespace

// In memory first, so that a bad source leaves the folder as it was.
std::vector<BuiltFile> party_outputs(const std::string& dir, const PartySources& s,
                                     const std::string& ttf) {
    // The map and the layout are read once and shared, so that the encoded names, the glyph
    // positions and the written charmap agree.
    Charmap map = checked_charmap(s.charmap);
    Layout layout = read_layout(s.layout);
    std::vector<BuiltFile> out;
    // Only joins the path and keeps the bytes; the folder need not exist yet, and demo creates it
    // after this function returns.
    auto add = [&](const char* name, std::vector<uint8_t> bytes) {
        out.push_back(BuiltFile{joined(dir, name), std::move(bytes)});
    };
    add(COMPO_FILE,
        encode_compos(joined(dir, COMPO_FILE),
                      read_compos_source(s.compos, map, layout, NAME_GLYPH_W, NAME_GLYPH_H)));
    add(MATERIAL_FILE, encode_materials(read_material_table(s.materials)));
    Scene scene;
    // One test is enough because party_sources sets both picture paths or neither.
    if (s.scene_materials.empty()) {
        scene = generate_scene(layout, ttf);
    } else {
        scene.material = read_material_png(s.scene_materials);
        scene.height = read_height_png(s.scene_heights);
    }
    add(SCENE_FILE, encode_scene(joined(dir, SCENE_FILE), scene));
    add(BUMP_FONT_FILE,
        encode_bump_font(joined(dir, BUMP_FONT_FILE),
                         generate_bump_font(map, ttf, layout.name_face, layout.name_rim)));
    add(CHARMAP_FILE, encode_charmap(map));
    add(DIGIT_FONT_FILE,
        encode_digit_font(joined(dir, DIGIT_FONT_FILE),
                          generate_digit_font(ttf, layout.digit_face, layout.digit_rim)));
    return out;
}

// Gives the warning text, or an empty string when there is nothing to warn of. Without pictures
// the scene comes from the layout itself, so the two cannot disagree.
std::string painted_over_layout(const PartySources& s, const std::string& ttf) {
    if (s.scene_materials.empty()) {
        return {};
    }
    auto same = [](const Scene& a, const Scene& b) {
        return a.material == b.material && a.height == b.height;
    };
    Scene painted;
    painted.material = read_material_png(s.scene_materials);
    painted.height = read_height_png(s.scene_heights);
    Scene drawn = generate_scene(read_layout(s.layout), ttf);
    // Two cases are fine: the layout draws exactly the pictures, or it draws what the tool's own
    // layout draws, so its scene holds no change that the pictures would hide. The second scene is
    // generated only when the first comparison fails.
    if (same(drawn, painted) ||
        same(drawn, generate_scene(read_layout(joined(default_assets(), "layout.txt")), ttf))) {
        return {};
    }
    return s.layout + ": its scene (surfaces, plates, wells, texts, rivets) is not what " +
           SCENE_MATERIALS_PNG + " and " + SCENE_HEIGHTS_PNG +
           " hold, and the scene is made from them: that is not shown; paint it into the "
           "pictures, or remove both to make the scene from layout.txt";
}

std::vector<std::string> source_problems(const std::string& dir, const PartySources& s) {
    std::vector<std::string> problems;
    // The materials and the competition list are checked only when they are the folder's own, as
    // an organiser cannot mend the tool's copies there.
    auto own = [&](const std::string& path) { return own_source(dir, path); };
    // Turns a FormatError into an entry in the list so that the next source is still looked at;
    // other exceptions pass through.
    auto noted = [&](auto read) {
        try {
            read();
        } catch (const FormatError& e) {
            problems.push_back(e.what());
        }
    };
    // Stays empty when the charmap is bad. The competition list is then skipped, since its names
    // cannot be judged without a map.
    std::optional<Charmap> map;
    noted([&] { map = checked_charmap(s.charmap); });
    // Read even when it is the tool's own, because the competition list is checked against it.
    Layout layout = read_layout(s.layout, &problems);
    if (own(s.materials)) {
        read_material_table(s.materials, &problems);
    }
    if (map && own(s.compos)) {
        read_compos_source(s.compos, *map, layout, NAME_GLYPH_W, NAME_GLYPH_H, &problems);
    }
    if (!s.scene_materials.empty()) {
        // Each picture has its own call, so a fault in the first does not hide one in the second.
        noted([&] { read_material_png(s.scene_materials); });
        noted([&] { read_height_png(s.scene_heights); });
    }
    return problems;
}

PartySources party_sources(const std::string& dir, bool say) {
    PartySources s;
    s.compos = own_or_tools(dir, "compos.txt", say);
    s.materials = own_or_tools(dir, "materials.txt", say);
    s.layout = own_or_tools(dir, "layout.txt", say);
    s.charmap = own_or_tools(dir, "charmap.txt", say);
    std::string mat = joined(dir, SCENE_MATERIALS_PNG), height = joined(dir, SCENE_HEIGHTS_PNG);
    // Exactly one picture is refused, and the message names the absent one: with only the
    // materials picture there, it names the heights. Falling back to the layout would silently
    // ignore the picture that is there.
    if (present(mat) != present(height)) {
        throw FormatError((present(mat) ? height : mat) +
                          ": missing; the scene is made from both pictures, or from layout.txt "
                          "when neither is there");
    }
    // Past the check above, one picture present means both are.
    if (present(mat)) {
        s.scene_materials = mat;
        s.scene_heights = height;
    }
    return s;
}

// Compares spelling, not files: for dir "p", "p/layout.txt" is rebuilt from its last part and
// matches, while a path in the tool's assets does not. dir must therefore be spelled as it was for
// party_sources.
bool own_source(const std::string& dir, const std::string& path) {
    return path == joined(dir, fs::path(path).filename().string());
}

bool has_own_sources(const std::string& dir, const PartySources& s) {
    // Pictures have no fallback among the tool's sources, so having them at all means the folder
    // supplied them.
    bool own = !s.scene_materials.empty();
    for (const std::string& source : {s.compos, s.materials, s.layout, s.charmap}) {
        own = own || own_source(dir, source);
    }
    return own;
}

int command_new(const COMMAND_LINE& o) {
    const std::string& dir = arg(o, 0, "the folder to make");
    // Collects every name before refusing, so that the message lists all the files --force would
    // replace, such as "compos.txt, layout.txt".
    std::string there;
    for (const char* name : SOURCES) {
        if (present(joined(dir, name))) {
            there += (there.empty() ? "" : ", ") + std::string(name);
        }
    }
    if (!there.empty() && !o.has("force")) {
        throw FormatError(dir + ": holds " + there +
                          " already; they are kept as they are (--force replaces them)");
    }
    fs::create_directories(dir);
    // Reached with files present only under --force, and then all the sources are replaced, not
    // just the missing ones.
    for (const char* name : SOURCES) {
        write_file(joined(dir, name), read_file(joined(default_assets(), name)));
    }
    std::printf("%s: the sources of a data set; edit them (%s says how), then run\n"
                "  quelp-assets build %s\n",
                dir.c_str(), joined(dir, PARTY_NOTE).c_str(), dir.c_str());
    return 0;
}

int command_build(const COMMAND_LINE& o) {
    const std::string& dir = arg(o, 0, "the party's folder");
    if (!fs::is_directory(dir)) {
        throw FormatError(dir + ": no such folder; quelp-assets new " + dir + " makes one");
    }
    // true makes each fallback to the tool's own source show on standard error.
    PartySources s = party_sources(dir, true);
    // Every bad line at once, so that one build names all an organiser has to fix.
    std::vector<std::string> problems = source_problems(dir, s);
    if (!problems.empty()) {
        for (const std::string& p : problems) {
            std::fprintf(stderr, "quelp-assets: %s\n", p.c_str());
        }
        std::fprintf(stderr, "quelp-assets: build: nothing made, %zu %s in the sources\n",
                     problems.size(), problems.size() == 1 ? "mistake" : "mistakes");
        return 1;
    }
    int made = 0, unchanged = 0;
    std::string ttf = o.value("ttf", DEFAULT_TTF);
    // The whole list is built before the first pass of the loop, so an exception from
    // party_outputs leaves the data files untouched.
    for (const BuiltFile& out : party_outputs(dir, s, ttf)) {
        if (update_file(out.path, out.bytes)) {
            ++made;
            std::printf("made %s\n", out.path.c_str());
        } else {
            ++unchanged;
        }
    }
    // Neither is made from a source: a ballot is the party's, the music may be.
    if (!present(joined(dir, BALLOT_FILE))) {
        write_ballot(joined(dir, BALLOT_FILE), Ballot{});
        std::printf("made %s\n", joined(dir, BALLOT_FILE).c_str());
        ++made;
    }
    if (!present(joined(dir, MUSIC_FILE))) {
        s3m_write(joined(dir, MUSIC_FILE), compose_demo_song());
        std::printf("made %s (the demo tune)\n", joined(dir, MUSIC_FILE).c_str());
        ++made;
    }
    // The ballot and the music count only when made: a first build in a folder without data files
    // says 8 made, 0 unchanged, and a repeat with the same sources says 0 made, 6 unchanged.
    std::printf("build: %d made, %d unchanged\n", made, unchanged);
    // The status is that of the check, so build can write its files and still not return 0.
    return check_folder(dir, ttf, true);
}

int command_check(const COMMAND_LINE& o) {
    return check_folder(arg(o, 0, "the folder of the data set"), o.value("ttf", DEFAULT_TTF),
                        false);
}

} // namespace quelp
