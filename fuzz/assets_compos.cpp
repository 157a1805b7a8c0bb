// Fuzz target: quelp-assets' competition names (compos.txt) read with the demo set's character
// map and layout, strictly and as check reads them, and the list written back as show writes
// it, which must read back to the same competitions. The input is the source.
#include <cstring>

#include "fuzz/source_checks.h"
#include "tools/quelp-assets/commands.h"
#include "tools/quelp-assets/compos_source.h"
#include "tools/quelp-assets/font_gen.h"

using namespace quelp;

namespace {

constexpr const char* SOURCE = "compos.txt";
Charmap map;
Layout layout;

std::vector<COMPO> read_names(const std::string& path, Problems problems) {
    return read_compos_source(path, map, layout, NAME_GLYPH_W, NAME_GLYPH_H, problems);
}

bool same(const std::vector<COMPO>& a, const std::vector<COMPO>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(COMPO)) == 0);
}

// At most 32 names of 1 to 15 glyphs the map has, each ended by zeros, placed within the
// bounds a source may give.
void check_list(const std::vector<COMPO>& compos) {
    FUZZ_CHECK(compos.size() <= size_t(MAX_COMPOS));
    for (const COMPO& c : compos) {
        size_t n = strnlen(reinterpret_cast<const char*>(c.name), NAME_BYTES);
        FUZZ_CHECK(n >= 1 && n < size_t(NAME_BYTES));
        for (size_t k = 0; k < n; ++k) {
            FUZZ_CHECK(c.name[k] <= map.chars.size());
        }
        for (size_t k = n; k < size_t(NAME_BYTES); ++k) {
            FUZZ_CHECK(c.name[k] == 0);
        }
        FUZZ_CHECK(-SCREEN_W <= c.x && c.x <= 2 * SCREEN_W && -SCREEN_H <= c.y &&
                   c.y <= 2 * SCREEN_H);
    }
}

} // namespace

void fuzz_prepare() {
    map = read_charmap(joined(default_assets(), "charmap.txt"));
    layout = read_layout(joined(default_assets(), "layout.txt"));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    const std::string text(reinterpret_cast<const char*>(data), size);
    put_file(SOURCE, text);
    auto compos = read_both_ways<std::vector<COMPO>>(
        SOURCE, text, [](Problems p) { return read_names(SOURCE, p); }, same);
    if (!compos) {
        return 0;
    }
    check_list(*compos);
    check_read_back(
        *compos, compos_source_text(*compos, map),
        [](const std::string& path) { return read_names(path, nullptr); }, same);
    return 0;
}
