// Fuzz target: quelp-assets' layout (layout.txt) read strictly and as check reads it, and
// written back with every word spelt out, which must read back to the same layout. The input
// is the source.
#include "fuzz/layout_text.h"
#include "fuzz/source_checks.h"

using namespace quelp;

namespace {

constexpr const char* SOURCE = "layout.txt";

// Within the bounds the keywords allow: texts that fit the scene at a size that can be drawn.
void check_layout(const Layout& l) {
    FUZZ_CHECK(l.names.w >= 1 && l.names.h >= 1 && l.name_pitch >= 1);
    for (const LayoutItem& it : l.items) {
        FUZZ_CHECK(it.material >= 0 && it.material <= 255);
        if (it.kind == LayoutItem::text) {
            FUZZ_CHECK(!it.words.empty() && it.words.size() <= size_t(MAX_TEXT_CHARS));
            FUZZ_CHECK(it.size >= MIN_TEXT_SIZE && it.size <= MAX_TEXT_SIZE);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SCRATCH_FOLDER here;
    const std::string text(reinterpret_cast<const char*>(data), size);
    put_file(SOURCE, text);
    auto layout = read_both_ways<Layout>(
        SOURCE, text, [](Problems p) { return read_layout(SOURCE, p); }, same_layout);
    if (!layout) {
        return 0;
    }
    check_layout(*layout);
    check_read_back(
        *layout, layout_text(*layout), [](const std::string& path) { return read_layout(path); },
        same_layout);
    return 0;
}
