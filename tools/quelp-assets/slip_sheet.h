// The printable sheet of votekey slips: one self-contained HTML page that a browser prints on
// A4, SLIPS_PER_PAGE slips a page with cut lines between them, one key and the party's title
// on every slip.
#pragma once

#include <string>
#include <vector>

namespace quelp {

constexpr int SLIP_COLUMNS = 3;
constexpr int SLIP_ROWS = 8;
constexpr int SLIPS_PER_PAGE = SLIP_COLUMNS * SLIP_ROWS;

// keys in their normal form (votekeys.h), printed as printed_key prints them.
std::string slip_sheet(const std::vector<std::string>& keys, const std::string& title);

} // namespace quelp
