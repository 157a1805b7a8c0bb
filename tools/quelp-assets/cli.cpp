// The command line read into a command and its words, help, and the one place where errors
// become a line and an exit code.
#include "tools/quelp-assets/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>

#include "platform/installation.h"
#include "tools/common/files.h"

namespace quelp {

namespace {

// Turns an argument list into the run of one command and its exit status. run_command reads the
// words twice: first up to the command's name, then what follows it, by that command's own
// options. Help and version requests are answered on the way and never reach a command's run
// function. Errors travel as exceptions to assets_main, which prints them on standard error and
// gives 2 for a UsageError and 1 for another std::exception.
const char* const SYNOPSIS = "COMMAND [ARGUMENT]... [OPTION]...";

// A command's options as the command line's grammar reads them; a name of one letter is a short
// option (-o).
std::vector<COMMAND_OPTION> options_of(const Command& c) {
    std::vector<COMMAND_OPTION> options;
    for (const std::string& name : c.options) {
        options.push_back({.name = name, .takes_value = true});
    }
    for (const std::string& name : c.flags) {
        options.push_back({.name = name});
    }
    return options;
}

// The match is exact. The pointer leads into the table itself, so nothing is copied and the caller
// frees nothing; null means no such command.
const Command* find_command(const std::string& name) {
    for (const Command& c : command_table()) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

std::string usage_line(const Command& c) {
    return "usage: quelp-assets " + c.name + " " + c.synopsis + "\n";
}

std::string usage() {
    std::string out = "usage: quelp-assets " + std::string(SYNOPSIS) + "\n";
    for (const Command& c : command_table()) {
        out += "  " + c.name + " " + c.synopsis + "\n";
    }
    return out + "quelp-assets help COMMAND (or COMMAND -h, COMMAND --help) says what a command\n"
                 "does; quelp-assets --version says which quelp it is.\n";
}

// `help` alone, or help for the command that words[0] names.
int help(std::span<const std::string> words) {
    if (words.empty()) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    const Command* c = find_command(words[0]);
    if (!c) {
        throw UsageError("no command \"" + words[0] + "\" to help with");
    }
    std::printf("%s\n%s", usage_line(*c).c_str(), c->help.c_str());
    return 0;
}

// A listing redirected onto a full disk must not end in success.
void check_stdout() {
    // The flush forces out what is still buffered, so a write that would otherwise fail at exit
    // fails here; ferror adds failures of earlier writes. errno is saved at once because later
    // calls may change it.
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int error = errno;
    // Cleared even on failure, so that a later call in the same process does not report this one
    // again.
    std::clearerr(stdout);
    if (failed) {
        throw std::runtime_error(std::string("standard output: ") + std::strerror(error));
    }
}

// Ballots with votes are safe from every write of a command, unless it is given --force.
struct BallotGuard {
    // The destructor also runs when the command throws, so protection does not outlast the command
    // in a process that calls assets_main repeatedly.
    explicit BallotGuard(bool on) { protect_voted_ballots(on); }
    ~BallotGuard() { protect_voted_ballots(false); }
};

int version() {
    std::printf("%s\n", version_line("quelp-assets").c_str());
    check_stdout();
    return 0;
}

// The first message needs a command's name, so with a null command only line.refused is looked at.
void refuse(const COMMAND_LINE& line, const Command* command) {
    if (command && !line.unknown.empty()) {
        throw UsageError(command->name + " takes no option " + line.unknown);
    }
    if (!line.refused.empty()) {
        throw UsageError(line.refused);
    }
}

int run_command(const std::vector<std::string>& args, const Command*& command) {
    // Reading ends at the first operand, so in "compos list.txt --force" the --force is left for
    // the second reading, which knows the command's options.
    COMMAND_LINE tool = read_command_line(args, {}, OPTIONS_END::FIRST_OPERAND);
    refuse(tool, nullptr);
    std::span<const std::string> words = tool.operands;
    // Tested before the check for no words, so that --help alone is not an error; help wins when
    // both are given.
    if (tool.has("help") || tool.has("version")) {
        return tool.has("help") ? help(words) : version();
    }
    if (words.empty()) {
        throw UsageError("no command");
    }
    if (words[0] == "help") {
        return help(words.subspan(1));
    }
    // Set through the caller's reference before the second reading, so that a refused option is
    // reported with this command's synopsis.
    command = find_command(words[0]);
    if (!command) {
        throw UsageError("unknown command \"" + words[0] + "\"");
    }
    COMMAND_LINE o = read_command_line(words.subspan(1), options_of(*command));
    refuse(o, command);
    if (o.has("help") || o.has("version")) {
        // first(1) is the command's own name, so "compos --help" prints the same as "help compos".
        return o.has("help") ? help(words.first(1)) : version();
    }
    BallotGuard guard(!o.has("force"));
    int status = command->run(o);
    // Runs after the command whatever its status, so output that could not be written ends in an
    // exception instead of a returned 0.
    check_stdout();
    return status;
}

} // namespace

// Splits at the last slash: "a/b.txt" gives "a", "b.txt" gives ".", and "/b.txt" gives "/" because
// a slash at position 0 is kept.
std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

// An empty dir leaves name as it is, and a dir that ends in a slash gets no second one: "/" and
// "x" give "/x".
std::string joined(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

int assets_main(const std::vector<std::string>& args) {
    // Declared outside the try so that the handler can tell an error before the command was known
    // (still null, the tool's synopsis) from one after it.
    const Command* command = nullptr;
    try {
        return run_command(args, command);
    } catch (const UsageError& e) {
        std::fputs((command ? command_line_refusal("quelp-assets " + command->name,
                                                   command->synopsis, e.what())
                            : command_line_refusal("quelp-assets", SYNOPSIS, e.what()))
                       .c_str(),
                   stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelp-assets: %s\n", e.what());
        return 1;
    }
}

} // namespace quelp
