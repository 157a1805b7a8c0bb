// Fuzz target: quelp-assets' material table (materials.txt) read strictly and as check reads
// it, and the table written back as show writes it, which must read back to the same
// materials. The input is the source.
#include "fuzz/source_checks.h"
#include "tools/quelp-assets/material_table.h"

using namespace quelp;

namespace {

constexpr const char* SOURCE = "materials.txt";

// Alike in value: a zero is a zero, whatever its sign.
bool same(const MaterialList& a, const MaterialList& b) {
    for (int i = 0; i < MATERIALS; ++i) {
        const MATERIAL &m = a[size_t(i)], &n = b[size_t(i)];
        if (m.color[0] != n.color[0] || m.color[1] != n.color[1] || m.color[2] != n.color[2] ||
            m.ambient != n.ambient || m.diffuse != n.diffuse || m.specular != n.specular ||
            m.spec_pow != n.spec_pow) {
            return false;
        }
    }
    return true;
}

// Every value within the bounds the table allows, no padding.
void check_list(const MaterialList& list) {
    for (const MATERIAL& m : list) {
        FUZZ_CHECK(m.padding == 0);
        for (float v : {m.ambient, m.diffuse, m.specular}) {
            FUZZ_CHECK(v >= 0 && v <= 100);
        }
        FUZZ_CHECK(m.spec_pow >= 0 && m.spec_pow <= 10000);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    const std::string text(reinterpret_cast<const char*>(data), size);
    put_file(SOURCE, text);
    auto list = read_both_ways<MaterialList>(
        SOURCE, text, [](Problems p) { return read_material_table(SOURCE, p); }, same);
    if (!list) {
        return 0;
    }
    check_list(*list);
    check_read_back(
        *list, material_table_text(*list),
        [](const std::string& path) { return read_material_table(path); }, same);
    return 0;
}
