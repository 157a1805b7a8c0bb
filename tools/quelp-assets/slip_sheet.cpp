// The slips as HTML and CSS alone (no script, no font or picture to fetch), laid out in
// millimetres so that the printed slips have the size the page says.
#include "tools/quelp-assets/slip_sheet.h"

#include "formats/votekeys.h"
#include "tools/common/html.h"

namespace quelp {

namespace {

// The grid fills the sheet exactly: 3 * 64 + 2 * 9 = 210 mm across and 8 * 35 + 2 * 8.5 = 297 mm
// down, so a change to one size needs a matching one elsewhere. Slips draw only their right and
// bottom cut lines; the first row and column add the outer ones, so shared edges are not doubled.
const char* const STYLE = R"(<style>
@page { size: A4; margin: 0 }
* { box-sizing: border-box }
html, body { margin: 0; padding: 0; color: #000; background: #fff;
  font-family: "DejaVu Sans", "Helvetica Neue", Arial, sans-serif }
.page { width: 210mm; height: 297mm; padding: 8.5mm 9mm; break-after: page;
  display: grid; grid-template-columns: repeat(3, 64mm); grid-auto-rows: 35mm;
  align-content: start }
.page:last-child { break-after: auto }
.slip { border-right: 0.3mm dashed #777; border-bottom: 0.3mm dashed #777; padding: 3mm 3.5mm;
  display: flex; flex-direction: column; justify-content: space-between; overflow: hidden }
.slip:nth-child(-n+3) { border-top: 0.3mm dashed #777 }
.slip:nth-child(3n+1) { border-left: 0.3mm dashed #777 }
.title { font-size: 9pt; font-weight: bold; white-space: nowrap; overflow: hidden;
  text-overflow: ellipsis }
.label { font-size: 6.5pt; text-transform: uppercase; letter-spacing: 0.08em; color: #444 }
.key { font-family: "DejaVu Sans Mono", "Courier New", monospace; font-size: 17pt;
  font-weight: bold; letter-spacing: 0.04em; white-space: nowrap }
.hint { font-size: 6.5pt; color: #333 }
@media screen {
  body { background: #bbb }
  .page { margin: 8mm auto; background: #fff; box-shadow: 0 0 3mm #777 }
}
</style>
)";

// The sizes in the style are plain text, so this stops the build when the constants change without
// it.
static_assert(SLIP_COLUMNS == 3 && SLIP_ROWS == 8,
              "the style's grid is 3 by 8 slips of 64 by 35 mm");

// The title goes in as it is and must arrive escaped; escaping it again would print "&amp;" for
// "&". The key is escaped here, after printed_key has formatted it.
std::string slip(const std::string& key, const std::string& title) {
    return "<div class=\"slip\"><div class=\"title\">" + title +
           "</div><div><div class=\"label\">Your votekey</div><div class=\"key\">" +
           html_escaped(printed_key(key)) +
           "</div></div><div class=\"hint\">Type it at any voting terminal. Dashes and case "
           "do not count. One ballot per key.</div></div>\n";
}

} // namespace

std::string slip_sheet(const std::vector<std::string>& keys, const std::string& title) {
    std::string shown = title.empty() ? "Party vote" : html_escaped(title);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Votekeys: " +
                       shown + "</title>\n" + STYLE + "</head>\n<body>\n";
    for (size_t i = 0; i < keys.size(); ++i) {
        // With 24 slips to a page, the 25th key (i = 24) closes the first page and opens the
        // second; at i = 0 there is nothing to close.
        if (i % SLIPS_PER_PAGE == 0) {
            html += std::string(i ? "</div>\n" : "") + "<div class=\"page\">\n";
        }
        html += slip(keys[i], shown);
    }
    // Closes the last page, full or not. Without keys no page was opened, and the body stays
    // empty.
    if (!keys.empty()) {
        html += "</div>\n";
    }
    return html + "</body>\n</html>\n";
}

} // namespace quelp
