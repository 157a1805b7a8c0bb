// What a test looks for when a file or a screen must hold no key: every form in which a key of a
// list may be written down, in any case.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

#include "formats/votekeys.h"

inline std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The first form of a key of the list that text holds, as stored, as printed on a slip or as
// it reads (look-alikes as one), in any case; empty for none.
inline std::string key_in(const std::string& text, const KEY_LIST& list) {
    const std::string lower = lower_case(text);
    for (const std::string& key : list.keys) {
        for (const std::string& form : {key, printed_key(key), key_look(key)}) {
            if (lower.find(lower_case(form)) != std::string::npos) {
                return form;
            }
        }
    }
    return "";
}
