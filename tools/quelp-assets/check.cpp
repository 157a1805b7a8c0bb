// check: a folder read as the terminal reads it, every data file and the sources beside them,
// each finding one line that names the file, the line or pixel, and the fix; the summary last.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "font/font.h"
#include "formats/data_file.h"
#include "formats/rules.h"
#include "platform/runtime.h"
#include "tools/quelp-assets/check.h"
#include "tools/quelp-assets/commands.h"
#include "tools/quelp-assets/compos_source.h"
#include "tools/quelp-assets/party.h"

namespace fs = std::filesystem;

namespace quelp {

namespace {

// The fix for a data file that cannot be read at all.
std::string remake(const DataSet& d) {
    return "; quelp-assets build " + d.dir + " makes it anew";
}

// Read with reader, or the reason as a problem.
template <typename T, typename Reader>
std::optional<T> loaded(const DataSet& d, const char* name, Findings& f, Reader reader) {
    if (d.unmade(name)) {
        return std::nullopt;
    }
    try {
        return reader(d.path(name));
    } catch (const FormatError& e) {
        f.problem(e.what() + remake(d));
        return std::nullopt;
    }
}

// The terminal takes every number of a material into its lighting; one that is none stops it.
void load_materials(DataSet& d, Findings& f) {
    d.materials = loaded<MaterialList>(d, MATERIAL_FILE, f, read_materials);
    if (!d.materials) {
        return;
    }
    for (int i = 0; i < MATERIALS; ++i) {
        const MATERIAL& m = (*d.materials)[size_t(i)];
        if (!material_finite(m)) {
            f.problem(d.path(MATERIAL_FILE) + ": material " + std::to_string(i) +
                      " holds no number, and the terminal refuses the table" + remake(d));
        }
    }
}

// The bump font through the terminal's own loader, then in the tools' form for the checks.
void load_font(DataSet& d, Findings& f) {
    if (d.unmade(BUMP_FONT_FILE)) {
        return;
    }
    BSPRITE sprite{};
    renderer_ready();
    if (loadfont(d.path(BUMP_FONT_FILE).c_str(), &sprite) != 0) {
        f.problem(data_error() + remake(d));
        return;
    }
    xfree(sprite.pic);
    xfree(sprite.bumpmap);
    d.font = loaded<BumpFont>(d, BUMP_FONT_FILE, f, read_bump_font);
}

// The names' text: quelp.chr, which the build writes, else the folder's charmap.txt.
void load_charmap(DataSet& d) {
    for (const std::string& name : {std::string(CHARMAP_FILE), std::string("charmap.txt")}) {
        if (fs::exists(d.path(name))) {
            try {
                d.charmap = read_charmap(d.path(name));
                return;
            } catch (const FormatError&) {
            }
        }
    }
}

// The name on a line of compos.txt, in capitals as the font has them.
std::string name_on(const SourceLine& line) {
    std::string text = compo_name(line);
    for (char& c : text) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The line of compos.txt that made each competition, where that line's name is its name.
void find_compo_lines(DataSet& d) {
    if (!d.compos || !d.charmap || !fs::exists(d.path("compos.txt"))) {
        return;
    }
    std::vector<SourceLine> lines;
    try {
        lines = read_source(d.path("compos.txt"));
    } catch (const FormatError&) {
        return;
    }
    for (size_t i = 0; i < d.compos->size(); ++i) {
        bool same = i < lines.size() &&
                    name_on(lines[i]) == d.charmap->decode((*d.compos)[i].name, NAME_BYTES);
        d.compo_lines.push_back(same ? lines[i].number : 0);
    }
}

DataSet load(const std::string& dir, const std::vector<std::string>& unmade, Findings& f) {
    DataSet d;
    d.dir = dir;
    d.not_made = unmade;
    load_materials(d, f);
    d.scene = loaded<Scene>(d, SCENE_FILE, f, read_scene);
    load_font(d, f);
    d.digits = loaded<DigitFont>(d, DIGIT_FONT_FILE, f, read_digit_font);
    d.compos = loaded<std::vector<COMPO>>(d, COMPO_FILE, f, read_compos);
    load_charmap(d);
    find_compo_lines(d);
    return d;
}

// A folder built from its own sources whose build failed, or never ran, lacks data files:
// said once, for all of them.
std::vector<std::string> unmade_files(const std::string& dir, const PartySources& s, Findings& f) {
    std::vector<std::string> unmade;
    if (!has_own_sources(dir, s)) {
        return unmade;
    }
    auto missing = [&](const char* name) {
        std::error_code error;
        return !fs::exists(fs::symlink_status(joined(dir, name), error));
    };
    // A missing ballot is no sign, the terminal makes a fresh one; nor is missing music alone,
    // which check says with its own fix.
    for (const char* name : BUILT_FILES) {
        bool own_sign = name != std::string(BALLOT_FILE) && name != std::string(MUSIC_FILE);
        if (own_sign && missing(name)) {
            unmade.push_back(name);
        }
    }
    if (!unmade.empty() && missing(MUSIC_FILE)) {
        unmade.push_back(MUSIC_FILE);
    }
    std::string names;
    for (const std::string& name : unmade) {
        names += (names.empty() ? "" : ", ") + name;
    }
    if (!unmade.empty()) {
        f.problem(dir + ": not built, " + names + (unmade.size() == 1 ? " is" : " are") +
                  " not made; fix what quelp-assets build " + dir + " says, and it makes them");
    }
    return unmade;
}

// A folder that has sources of its own is built from them: its data files must be what the
// sources make now, or the terminal shows what the organiser has edited away. A source that
// reads well can still fail to make its file (a text too wide to draw): sources_read says
// whether check_sources found nothing, so that such a failure is said once.
void check_made_files(const std::string& dir, const PartySources& s, const std::string& ttf,
                      bool sources_read, Findings& f) {
    if (!has_own_sources(dir, s)) {
        return;
    }
    std::vector<BuiltFile> outputs;
    try {
        outputs = party_outputs(dir, s, ttf);
    } catch (const FormatError& e) {
        if (sources_read) {
            f.problem(e.what());
        }
        return;
    }
    for (const BuiltFile& out : outputs) {
        std::vector<uint8_t> bytes;
        if (read_data_file(out.path.c_str(), &bytes, out.bytes.size() + 1) == 0 &&
            bytes != out.bytes) {
            f.warning(out.path + ": not what the sources make of it now (they were edited " +
                      "since); quelp-assets build " + dir + " makes it anew");
        }
    }
}

// An edit of layout.txt's scene that a painted scene hides. A source that cannot be read was
// said by the checks of the sources.
void check_painted_scene(const PartySources& s, const std::string& ttf, Findings& f) {
    std::string line;
    try {
        line = painted_over_layout(s, ttf);
    } catch (const FormatError&) {
        return;
    }
    if (!line.empty()) {
        f.warning(line);
    }
}

} // namespace

void Findings::problem(const std::string& line) {
    ++problems;
    std::printf("%s\n", line.c_str());
}

void Findings::warning(const std::string& line) {
    ++warnings;
    std::printf("warning: %s\n", line.c_str());
}

std::string DataSet::path(const std::string& name) const {
    return joined(dir, name);
}

bool DataSet::unmade(const std::string& name) const {
    return std::find(not_made.begin(), not_made.end(), name) != not_made.end();
}

const char* const RANK_NAMES[RANKS] = {"1st", "2nd", "3rd"};

int name_length(const COMPO& c) {
    int n = 0;
    while (n < NAME_BYTES && c.name[n]) {
        ++n;
    }
    return n;
}

std::string compo_label(const DataSet& d, int i) {
    const COMPO& c = (*d.compos)[size_t(i)];
    int line = size_t(i) < d.compo_lines.size() ? d.compo_lines[size_t(i)] : 0;
    std::string where =
        line ? d.path("compos.txt") + ":" + std::to_string(line) : d.path(COMPO_FILE);
    std::string name = d.charmap ? " \"" + d.charmap->decode(c.name, NAME_BYTES) + "\"" : "";
    return where + ": competition " + std::to_string(i + 1) + name + " at (" + std::to_string(c.x) +
           "," + std::to_string(c.y) + ")";
}

int check_folder(const std::string& dir, const std::string& ttf, bool just_built) {
    Findings f;
    if (!fs::is_directory(dir)) {
        f.problem(dir + ": no such folder");
    } else {
        std::vector<std::string> unmade;
        try {
            PartySources s = party_sources(dir, false);
            if (!just_built) {
                for (const std::string& p : source_problems(dir, s)) {
                    f.problem(p);
                }
                check_made_files(dir, s, ttf, f.problems == 0, f);
                unmade = unmade_files(dir, s, f);
            }
            check_painted_scene(s, ttf, f);
        } catch (const FormatError& e) {
            f.problem(e.what());
        }
        DataSet d = load(dir, unmade, f);
        check_names(d, f);
        check_materials_used(d, f);
        check_rank_fields(d, f);
        check_music(d, f);
        check_ballot(d, f);
    }
    std::string warnings =
        f.warnings ? std::to_string(f.warnings) + (f.warnings == 1 ? " warning" : " warnings") : "";
    if (f.problems == 0) {
        std::printf("%s: ready for the terminal%s\n", dir.c_str(),
                    warnings.empty() ? "" : (", " + warnings).c_str());
    } else {
        std::printf("%s: not ready, %d %s%s\n", dir.c_str(), f.problems,
                    f.problems == 1 ? "problem" : "problems",
                    warnings.empty() ? "" : (" and " + warnings).c_str());
    }
    return f.problems ? 1 : 0;
}

} // namespace quelp
