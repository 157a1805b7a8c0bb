// The one grammar of the programs' command lines, on a table of options shaped as theirs are:
// long options with a value or none, a short form, a short option alone, a value that may be
// left out.
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace {

using OPTIONS = std::vector<std::pair<std::string, std::string>>;
using WORDS = std::vector<std::string>;

bool is_clock(const std::string& word) {
    return word.size() == 5 && word[2] == ':';
}

const COMMAND_OPTION OPTIONS_TAKEN[] = {
    {.name = "keys", .takes_value = true},
    {.name = "output", .letter = 'o', .takes_value = true},
    {.name = "watch"},
    {.name = "watching"},
    {.name = "x"},
    {.name = "close", .value_if = is_clock},
};

COMMAND_LINE read(const WORDS& words, OPTIONS_END end = OPTIONS_END::DOUBLE_DASH) {
    return read_command_line(words, OPTIONS_TAKEN, end);
}

TEST(CommandLine, OptionsAndOperandsAreReadInTheirOrder) {
    const struct {
        WORDS words;
        OPTIONS options;
        WORDS operands;
    } cases[] = {
        {{"--keys", "k", "b"}, {{"keys", "k"}}, {"b"}},
        {{"--keys=k"}, {{"keys", "k"}}, {}},
        {{"--keys=a=b"}, {{"keys", "a=b"}}, {}},
        {{"--keys="}, {{"keys", ""}}, {}},
        {{"--keys", "--watch"}, {{"keys", "--watch"}}, {}},
        {{"--keys", "-1"}, {{"keys", "-1"}}, {}},
        {{"-o", "r"}, {{"output", "r"}}, {}},
        {{"-or"}, {{"output", "r"}}, {}},
        {{"--output", "r"}, {{"output", "r"}}, {}},
        {{"--output=r"}, {{"output", "r"}}, {}},
        {{"-xo", "r"}, {{"x", ""}, {"output", "r"}}, {}},
        {{"-xh"}, {{"x", ""}, {"help", ""}}, {}},
        {{"a", "--watch", "b", "--version", "c"},
         {{"watch", ""}, {"version", ""}},
         {"a", "b", "c"}},
        {{"--watching", "--watch"}, {{"watching", ""}, {"watch", ""}}, {}},
        {{"a", "--", "--watch", "-o", "--"}, {}, {"a", "--watch", "-o", "--"}},
        {{"-", "--watch"}, {{"watch", ""}}, {"-"}},
        {{"--close", "12:00", "b"}, {{"close", "12:00"}}, {"b"}},
        {{"--close", "b"}, {{"close", ""}}, {"b"}},
        {{"--close=b"}, {{"close", "b"}}, {}},
        {{"--close"}, {{"close", ""}}, {}},
        {{"--keys", "a", "b", "--keys", "c"}, {{"keys", "a"}, {"keys", "c"}}, {"b"}},
    };
    for (const auto& c : cases) {
        COMMAND_LINE line = read(c.words);
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(line.refused, "");
        EXPECT_EQ(line.options, c.options);
        EXPECT_EQ(line.operands, c.operands);
    }
}

TEST(CommandLine, TheLastUseOfAnOptionGivesItsValue) {
    COMMAND_LINE line = read({"--keys", "a", "--keys=b", "--watch"});
    EXPECT_EQ(line.value("keys"), "b");
    EXPECT_EQ(line.value("output", "stdout"), "stdout");
    EXPECT_EQ(line.value("watch", "none"), "");
    EXPECT_TRUE(line.has("watch"));
    EXPECT_FALSE(line.has("watching"));
}

// Each fault is said naming the option as it was written, and what is wrong with it.
TEST(CommandLine, FaultsAreSaidWithTheOptionAsWritten) {
    const struct {
        WORDS words;
        std::string refused;
        std::string unknown;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus", "--bogus"},
        {{"--bogus=1", "b"}, "unknown option --bogus", "--bogus"},
        {{"--key", "k"}, "unknown option --key", "--key"},
        {{"--wat"}, "unknown option --wat", "--wat"},
        {{"--watc=1"}, "unknown option --watc", "--watc"},
        {{"--o", "r"}, "unknown option --o", "--o"},
        {{"--x"}, "unknown option --x", "--x"},
        {{"-q"}, "unknown option -q", "-q"},
        {{"-xq"}, "unknown option -q", "-q"},
        {{"b", "--keys"}, "--keys needs a value", ""},
        {{"-o"}, "-o needs a value", ""},
        {{"-xo"}, "-o needs a value", ""},
        {{"--watch=yes"}, "--watch takes no value", ""},
        {{"--help=me"}, "--help takes no value", ""},
    };
    for (const auto& c : cases) {
        COMMAND_LINE line = read(c.words);
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(line.refused, c.refused);
        EXPECT_EQ(line.unknown, c.unknown);
    }
}

// A tool of commands reads its own options up to the command, and leaves the command's words
// as they are.
TEST(CommandLine, TheFirstOperandCanEndTheOptions) {
    COMMAND_LINE line = read({"--watch", "show", "--bogus", "-o", "x"}, OPTIONS_END::FIRST_OPERAND);
    EXPECT_EQ(line.refused, "");
    EXPECT_EQ(line.options, (OPTIONS{{"watch", ""}}));
    EXPECT_EQ(line.operands, (WORDS{"show", "--bogus", "-o", "x"}));
}

// Each reading starts afresh, whatever the one before left half read, and POSIXLY_CORRECT,
// which would end the options at the first operand, changes nothing.
TEST(CommandLine, EachReadingStandsAlone) {
    EXPECT_EQ(read({"-xqo", "r"}).refused, "unknown option -q");
    COMMAND_LINE line = read({"-o", "r", "b"});
    EXPECT_EQ(line.options, (OPTIONS{{"output", "r"}}));
    EXPECT_EQ(line.operands, WORDS{"b"});
    EXPECT_EQ(read({"show", "x"}, OPTIONS_END::FIRST_OPERAND).operands, (WORDS{"show", "x"}));
    setenv("POSIXLY_CORRECT", "1", 1);
    line = read({"b", "--watch", "-o", "r"});
    unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(line.options, (OPTIONS{{"watch", ""}, {"output", "r"}}));
    EXPECT_EQ(line.operands, WORDS{"b"});
}

} // namespace
