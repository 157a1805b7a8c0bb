// What check knows of a folder while it runs: the data files as the terminal reads them (those
// that could be read), and the findings so far. The checks themselves live in check*.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/common/files.h"
#include "tools/quelp-assets/cli.h"

namespace quelp {

// Each finding is one line on standard output as it is found; the counts make the summary.
struct Findings {
    int problems = 0, warnings = 0;
    void problem(const std::string& line);
    // Something the terminal takes as it is, but an organiser almost never wants.
    void warning(const std::string& line);
};

struct DataSet {
    std::string dir;
    std::optional<MaterialList> materials;
    std::optional<Scene> scene;
    std::optional<BumpFont> font;
    std::optional<DigitFont> digits;
    std::optional<std::vector<COMPO>> compos;
    std::optional<Charmap> charmap;    // quelp.chr, else the folder's charmap.txt
    std::vector<int> compo_lines;      // the compos.txt line of each competition, 0 when unknown
    std::vector<std::string> not_made; // data files a failed build left out, already said
    std::string path(const std::string& name) const;
    bool unmade(const std::string& name) const;
};

// "1st", "2nd", "3rd": the ranks as findings name them.
extern const char* const RANK_NAMES[RANKS];
// "FILE:LINE: competition N "NAME" at (X,Y)", the line in compos.txt when it is known.
std::string compo_label(const DataSet& d, int i);
// Glyphs of competition i up to its end: at most 16, as the terminal draws them.
int name_length(const COMPO& c);

// check_files.cpp
void check_music(const DataSet& d, Findings& f);
void check_ballot(const DataSet& d, Findings& f);
// check_scene.cpp
void check_names(const DataSet& d, Findings& f);
void check_materials_used(const DataSet& d, Findings& f);
void check_rank_fields(const DataSet& d, Findings& f);

} // namespace quelp
