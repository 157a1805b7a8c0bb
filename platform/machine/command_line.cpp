// The command line read with getopt_long: a program's options made into its tables, and its
// answers, faults among them, made into what the program reads.
#include "platform/command_line.h"

#include <algorithm>
#include <getopt.h>

namespace {

// getopt_long's answer for an operand, which a leading "-" in its short options asks for.
constexpr int OPERAND = 1;
// A long option answers with its index past every letter, so that its short form's own answer
// and its own never meet.
constexpr int FIRST_LONG = 256;

struct GRAMMAR {
    std::vector<COMMAND_OPTION> options; // the program's, then help and version
    std::string shorts;
    std::vector<option> longs;
};

char letter_of(const COMMAND_OPTION& o) {
    return o.name.size() == 1 ? o.name[0] : o.letter;
}

GRAMMAR grammar_of(std::span<const COMMAND_OPTION> given, OPTIONS_END end) {
    GRAMMAR g;
    g.options.assign(given.begin(), given.end());
    g.options.push_back({.name = "help", .letter = 'h'});
    g.options.push_back({.name = "version"});
    // "-" answers each operand in its place and "+" ends at the first, whatever
    // POSIXLY_CORRECT says; ":" tells a missing value apart from an unknown option.
    g.shorts = end == OPTIONS_END::FIRST_OPERAND ? "+:" : "-:";
    for (size_t i = 0; i < g.options.size(); ++i) {
        const COMMAND_OPTION& o = g.options[i];
        if (char letter = letter_of(o)) {
            g.shorts += letter;
            g.shorts += o.takes_value ? ":" : "";
        }
        if (o.name.size() > 1) {
            int has = o.takes_value ? required_argument
                      : o.value_if  ? optional_argument
                                    : no_argument;
            g.longs.push_back({o.name.c_str(), has, nullptr, FIRST_LONG + int(i)});
        }
    }
    g.longs.push_back({});
    return g;
}

// The option a short answer stands for.
const COMMAND_OPTION* short_option(const GRAMMAR& g, int letter) {
    for (const COMMAND_OPTION& o : g.options) {
        if (letter_of(o) == letter) {
            return &o;
        }
    }
    return nullptr;
}

// A long option's name as the word writes it, without its dashes and its "=VALUE".
std::string written_name(const std::string& word) {
    return word.substr(2, word.find('=') - 2);
}

struct READER {
    const GRAMMAR& g;
    std::vector<std::string> words; // the program's name first, as getopt_long wants it
    std::vector<char*> argv;
    COMMAND_LINE line;

    void refuse_unknown(const std::string& written) {
        line.refused = "unknown option " + written;
        line.unknown = written;
    }

    // One answer of getopt_long, about the word at `at`; false once the options end or fail.
    bool take(int answer, int at) {
        if (answer == -1) {
            return false;
        }
        if (answer == OPERAND) {
            line.operands.push_back(optarg);
            return true;
        }
        bool fault = answer == ':' || answer == '?';
        int code = fault ? optopt : answer; // the option's own answer; 0 for no long option
        const std::string& word = words[size_t(at)];
        bool is_long = code == 0 || code >= FIRST_LONG;
        const COMMAND_OPTION* o = code == 0            ? nullptr
                                  : code >= FIRST_LONG ? &g.options[size_t(code - FIRST_LONG)]
                                                       : short_option(g, code);
        std::string written = is_long ? "--" + written_name(word) : std::string("-") + char(code);
        if (!o || (is_long && written_name(word) != o->name)) {
            refuse_unknown(written);
            return false;
        }
        if (fault) {
            line.refused = written + (answer == ':' ? " needs a value" : " takes no value");
            return false;
        }
        std::string value = optarg ? optarg : "";
        if (o->value_if && !optarg && optind < int(words.size()) &&
            o->value_if(words[size_t(optind)])) {
            value = words[size_t(optind++)];
        }
        line.options.emplace_back(o->name, value);
        return true;
    }
};

} // namespace

bool COMMAND_LINE::has(const std::string& name) const {
    return std::any_of(options.begin(), options.end(),
                       [&](const auto& option) { return option.first == name; });
}

std::string COMMAND_LINE::value(const std::string& name, const std::string& fallback) const {
    auto last = std::find_if(options.rbegin(), options.rend(),
                             [&](const auto& option) { return option.first == name; });
    return last == options.rend() ? fallback : last->second;
}

COMMAND_LINE read_command_line(std::span<const std::string> words,
                               std::span<const COMMAND_OPTION> options, OPTIONS_END end) {
    GRAMMAR g = grammar_of(options, end);
    READER r{g, {"program"}, {}, {}};
    r.words.insert(r.words.end(), words.begin(), words.end());
    for (std::string& word : r.words) {
        r.argv.push_back(word.data());
    }
    r.argv.push_back(nullptr);
    int argc = int(r.words.size());
    optind = 0; // a scan of its own, with the order its short options ask for
    opterr = 0;
    for (;;) {
        int at = std::max(optind, 1);
        if (!r.take(getopt_long(argc, r.argv.data(), g.shorts.c_str(), g.longs.data(), nullptr),
                    at)) {
            break;
        }
    }
    if (r.line.refused.empty()) {
        r.line.operands.insert(r.line.operands.end(), r.words.begin() + optind, r.words.end());
    }
    return r.line;
}

std::string command_line_refusal(const std::string& command, const std::string& synopsis,
                                 const std::string& what) {
    return command.substr(0, command.find(' ')) + ": " + what + "\nusage: " + command + " " +
           synopsis + "\nTry '" + command + " --help'.\n";
}
