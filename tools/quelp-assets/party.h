// A party's own data folder: the sources an organiser edits, where build finds them, and which
// data file is made from which, so that build and check agree on the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/formats.h"

namespace quelp {

// The scene's two pictures, when a folder makes its scene from pictures instead of layout.txt.
constexpr const char* SCENE_MATERIALS_PNG = "scene-materials.png";
constexpr const char* SCENE_HEIGHTS_PNG = "scene-heights.png";
// The note that new puts beside the sources.
constexpr const char* PARTY_NOTE = "README.txt";

struct PartySources {
    // Each the folder's own when it has one, else the tool's own.
    std::string compos, materials, layout, charmap;
    // Both, or neither (empty): the scene comes from layout.txt then.
    std::string scene_materials, scene_heights;
};

// The sources of the folder dir; a folder with one scene picture of the two is refused. With
// say, each source taken from the tool is named on standard error.
PartySources party_sources(const std::string& dir, bool say);

// Every mistake in the folder's own sources (the tool's are good), each a line that names the
// file and line, read as build reads them but on past the first.
std::vector<std::string> source_problems(const std::string& dir, const PartySources& s);

// Whether a source path is the folder's own, not the tool's.
bool own_source(const std::string& dir, const std::string& path);
// Whether the folder has a source of its own, and so is built from its sources.
bool has_own_sources(const std::string& dir, const PartySources& s);

// Every data file that build makes: from the sources, or fresh when missing (the ballot, the
// music).
constexpr const char* BUILT_FILES[] = {COMPO_FILE,   MATERIAL_FILE,   SCENE_FILE,  BUMP_FONT_FILE,
                                       CHARMAP_FILE, DIGIT_FONT_FILE, BALLOT_FILE, MUSIC_FILE};

// A data file that build makes, with the bytes the sources make of it.
struct BuiltFile {
    std::string path;
    std::vector<uint8_t> bytes;
};
// Every file that build makes from the sources (not the ballot, not the music), in memory.
std::vector<BuiltFile> party_outputs(const std::string& dir, const PartySources& s,
                                     const std::string& ttf);
// A folder whose scene is painted takes none of layout.txt's scene: when layout.txt draws
// another scene than the pictures hold, and than the tool's own layout.txt draws (so it was
// edited), the line that says that edit is not shown; else empty. Throws FormatError for a
// source that cannot be read.
std::string painted_over_layout(const PartySources& s, const std::string& ttf);

// Every check on the folder dir, one line each on standard output and the summary last;
// 0 when the terminal is ready to run on it, 1 when not. ttf is the font build was given.
// just_built: build has this moment read the sources strictly and written what they make, so
// those checks would find nothing and only the data files are checked.
int check_folder(const std::string& dir, const std::string& ttf, bool just_built);

} // namespace quelp
