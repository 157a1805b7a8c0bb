// Parsing layout.txt; each line is one keyword and its words.
#include "tools/quelp-assets/layout.h"

#include "tools/quelp-assets/source_text.h"

namespace quelp {

namespace {

// Turns a layout description into a Layout, one line at a time. read_layout stores the name area
// and the font materials in the Layout itself and passes other keywords to item_of, whose items
// are appended in file order. Word counts are checked before required words are read by index, and
// a bad word ends in l.fail, so a partly read item is not added. This bound limits coordinates,
// sizes and seeds.
constexpr int BIG = 10000;

// Takes four consecutive words from i on. The position may be negative, but width and height start
// at 1, so the rectangle is never empty. Braces evaluate from left to right, so the first bad word
// is the one reported.
Rect rect_at(const SourceLine& l, size_t i) {
    return Rect{l.integer(i, -BIG, BIG, "x"), l.integer(i + 1, -BIG, BIG, "y"),
                l.integer(i + 2, 1, BIG, "width"), l.integer(i + 3, 1, BIG, "height")};
}

// The texture is the optional last word: a line that stops before i gets brushed, while an unknown
// word is refused rather than replaced by the default.
Texture texture_at(const SourceLine& l, size_t i) {
    if (i >= l.words.size()) {
        return Texture::brushed;
    }
    const std::string& w = l.words[i];
    if (w == "brushed") {
        return Texture::brushed;
    }
    if (w == "grain") {
        return Texture::grain;
    }
    if (w == "smooth") {
        return Texture::smooth;
    }
    l.fail("texture \"" + w + "\" is none of brushed, grain, smooth");
}

// Unlike the texture, the alignment is required, and i is not tested here; the caller must have
// checked the word count.
Align align_at(const SourceLine& l, size_t i) {
    const std::string& w = l.words[i];
    if (w == "left") {
        return Align::left;
    }
    if (w == "center") {
        return Align::center;
    }
    if (w == "right") {
        return Align::right;
    }
    l.fail("alignment \"" + w + "\" is none of left, center, right");
}

// The counts given to need_words include the keyword, so "surface 3 7" has the three words it
// needs. Fields that a kind does not set keep the defaults of LayoutItem.
LayoutItem item_of(const SourceLine& l) {
    const std::string& key = l.words[0];
    LayoutItem it;
    if (key == "surface") {
        l.need_words(3, "surface MATERIAL SEED [TEXTURE]");
        it.kind = LayoutItem::surface;
        it.material = l.integer(1, 0, 255, "material");
        it.seed = l.integer(2, 0, BIG, "seed");
        it.texture = texture_at(l, 3);
    } else if (key == "frame") {
        l.need_words(4, "frame MATERIAL WIDTH DEPTH");
        it.kind = LayoutItem::frame;
        it.material = l.integer(1, 0, 255, "material");
        // A frame gives no position, so its border width travels in rect.w: "frame 3 8 -2" sets
        // material 3, rect.w 8 and depth -2.
        it.rect.w = l.integer(2, 1, 100, "width");
        it.depth = l.real(3, -100, 100, "depth");
    } else if (key == "panel") {
        l.need_words(9, "panel MATERIAL X Y W H DEPTH BEVEL SEED [TEXTURE]");
        it.kind = LayoutItem::panel;
        it.material = l.integer(1, 0, 255, "material");
        it.rect = rect_at(l, 2);
        it.depth = l.real(6, -100, 100, "depth");
        it.bevel = l.real(7, 0.5f, 100, "bevel");
        it.seed = l.integer(8, 0, BIG, "seed");
        it.texture = texture_at(l, 9);
    } else if (key == "text") {
        // Eight words are the keyword, six settings and at least one word to draw.
        l.need_words(8, "text MATERIAL X Y SIZE ALIGN DEPTH WORDS...");
        it.kind = LayoutItem::text;
        it.material = l.integer(1, 0, 255, "material");
        it.rect.x = l.integer(2, -BIG, BIG, "x");
        it.rect.y = l.integer(3, -BIG, BIG, "y");
        it.size = l.integer(4, MIN_TEXT_SIZE, MAX_TEXT_SIZE, "size");
        it.align = align_at(l, 5);
        it.depth = l.real(6, -100, 100, "depth");
        // Everything after DEPTH belongs to the text, so it may be several words long. The limit
        // below counts bytes of the joined string.
        it.words = l.rest(7);
        if (it.words.size() > MAX_TEXT_CHARS) {
            l.fail("the text has " + std::to_string(it.words.size()) + " characters, at most " +
                   std::to_string(MAX_TEXT_CHARS) + " fit the scene");
        }
    } else if (key == "rivet") {
        l.need_words(5, "rivet MATERIAL X Y RADIUS");
        it.kind = LayoutItem::rivet;
        it.material = l.integer(1, 0, 255, "material");
        it.rect.x = l.integer(2, -BIG, BIG, "x");
        it.rect.y = l.integer(3, -BIG, BIG, "y");
        // The radius is kept in rect.w, so code that uses the rectangle must look at the kind
        // first.
        it.rect.w = l.integer(4, 1, 50, "radius");
    } else {
        l.fail("unknown keyword \"" + key + "\"");
    }
    // Keeps the source position with the item, as in "layout.txt:12", after the line itself is
    // gone.
    it.origin = l.path + ":" + std::to_string(l.number);
    return it;
}

} // namespace

Layout read_layout(const std::string& path, Problems problems) {
    Layout layout;
    for_each_line(read_source(path), problems, [&](const SourceLine& l) {
        const std::string& key = l.words[0];
        if (key == "names") {
            l.need_words(6, "names X Y W H PITCH");
            // A repeated settings line replaces the earlier values, whereas repeated items add up.
            layout.names = rect_at(l, 1);
            // A pitch of at least 1 makes each automatically placed name move down, so the name
            // area does run out.
            layout.name_pitch = l.integer(5, 1, 240, "pitch");
        } else if (key == "namefont") {
            l.need_words(3, "namefont FACE RIM");
            // Font materials start at 1, though items accept 0, because the generated fonts use 0
            // for pixels without ink.
            layout.name_face = l.integer(1, 1, 255, "face material");
            layout.name_rim = l.integer(2, 1, 255, "rim material");
        } else if (key == "digitfont") {
            l.need_words(3, "digitfont FACE RIM");
            layout.digit_face = l.integer(1, 1, 255, "face material");
            layout.digit_rim = l.integer(2, 1, 255, "rim material");
        } else {
            layout.items.push_back(item_of(l));
        }
    });
    return layout;
}

} // namespace quelp
