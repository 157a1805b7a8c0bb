// layout.txt's keywords with every word written out, numbers exact enough to read back alike.
#include "fuzz/layout_text.h"

#include <charconv>

using namespace quelp;

namespace {

// Writes a layout as lines of words and compares two layouts field by field. layout_text puts the
// names area and the two fonts first, then the items in their own order; item_text chooses the
// fields by the item's kind, and words joins them into one line. same_layout uses exact equality,
// floats included, so the numbers must survive being written and read.
std::string real(float v) {
    char text[32];
    // Without a precision to_chars gives the shortest text that reads back as the same float, such
    // as "0.1" for 0.1f.
    auto [end, error] = std::to_chars(text, text + sizeof text, v);
    return error == std::errc() ? std::string(text, end) : "nan";
}

std::string words(std::initializer_list<std::string> list) {
    std::string out;
    for (const std::string& w : list) {
        out += (out.empty() ? "" : " ") + w;
    }
    return out + "\n";
}

std::string n(int v) {
    return std::to_string(v);
}

const char* texture(Texture t) {
    return t == Texture::grain ? "grain" : t == Texture::smooth ? "smooth" : "brushed";
}

const char* align(Align a) {
    return a == Align::center ? "center" : a == Align::right ? "right" : "left";
}

std::string item_text(const LayoutItem& it) {
    const Rect& r = it.rect;
    switch (it.kind) {
    case LayoutItem::surface:
        return words({"surface", n(it.material), n(it.seed), texture(it.texture)});
    case LayoutItem::frame:
        return words({"frame", n(it.material), n(r.w), real(it.depth)});
    case LayoutItem::panel:
        return words({"panel", n(it.material), n(r.x), n(r.y), n(r.w), n(r.h), real(it.depth),
                      real(it.bevel), n(it.seed), texture(it.texture)});
    case LayoutItem::text:
        return words({"text", n(it.material), n(r.x), n(r.y), n(it.size), align(it.align),
                      real(it.depth), it.words});
    case LayoutItem::rivet:
        return words({"rivet", n(it.material), n(r.x), n(r.y), n(r.w)});
    }
    // A kind outside the cases adds no line.
    return {};
}

bool same_rect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Compares every one of these fields whatever the kind, though item_text writes only some. A
// layout read back is alike only if the fields its kind leaves out also agree.
bool same_item(const LayoutItem& a, const LayoutItem& b) {
    return a.kind == b.kind && a.material == b.material && same_rect(a.rect, b.rect) &&
           a.depth == b.depth && a.bevel == b.bevel && a.texture == b.texture && a.size == b.size &&
           a.align == b.align && a.words == b.words && a.seed == b.seed;
}

} // namespace

std::string layout_text(const Layout& l) {
    std::string out =
        words({"names", n(l.names.x), n(l.names.y), n(l.names.w), n(l.names.h), n(l.name_pitch)}) +
        words({"namefont", n(l.name_face), n(l.name_rim)}) +
        words({"digitfont", n(l.digit_face), n(l.digit_rim)});
    for (const LayoutItem& it : l.items) {
        out += item_text(it);
    }
    return out;
}

bool same_layout(const Layout& a, const Layout& b) {
    // The item counts are compared first, so the loop can index both lists with one i.
    if (a.items.size() != b.items.size() || !same_rect(a.names, b.names) ||
        a.name_pitch != b.name_pitch || a.name_face != b.name_face || a.name_rim != b.name_rim ||
        a.digit_face != b.digit_face || a.digit_rim != b.digit_rim) {
        return false;
    }
    for (size_t i = 0; i < a.items.size(); ++i) {
        if (!same_item(a.items[i], b.items[i])) {
            return false;
        }
    }
    return true;
}
