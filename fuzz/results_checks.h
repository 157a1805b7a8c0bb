// What every format of quelp-tally's results must keep of the results it was made from, read
// back as a program or a browser reads it: the fuzz targets of the tally check all four.
#pragma once

#include "tools/quelp-tally/results.h"

// Places as the rules give them: points in descending order, equal points sharing a place and
// the next place skipped, entries of a competition without votes unplaced.
void check_places(const quelp::Results& results);
// Text, CSV, JSON and HTML made from the results and read back. With utf8, every text in the
// results is well-formed UTF-8, and so must every format be.
void check_formats(const quelp::Results& results, bool utf8);
// True when every name, title, author and terminal name of the results is well-formed UTF-8.
bool results_utf8(const quelp::Results& results);
