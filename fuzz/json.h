// A strict JSON reader for the fuzz targets that check quelp-tally's JSON results: the whole
// text one value, strings decoded to UTF-8, numbers kept as their text.
#pragma once

#include <string>
#include <vector>

struct JSON {
    enum Kind { null, boolean, number, string, array, object } kind = null;
    std::string text;               // a string's value, a number's digits
    std::vector<JSON> items;        // an array's items, an object's values
    std::vector<std::string> names; // an object's, in order, one for each of its items
    // The member named key; a property failure when there is none.
    const JSON& operator[](const std::string& key) const;
};

// False when the text is no JSON, with `why` saying where.
bool parse_json(const std::string& text, JSON& value, std::string& why);
