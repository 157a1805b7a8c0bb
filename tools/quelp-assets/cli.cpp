// Command-line parsing, help, and the one place where errors become a line and an exit code.
#include "tools/quelp-assets/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/installation.h"
#include "tools/common/files.h"

namespace quelp {

namespace {

// Words that stand alone. parse takes any other word with a dash as an option and uses up the next
// word as its value, so a new flag must be listed here as well as in its command.
const std::vector<std::string> FLAGS{"force", "help", "h"};

bool is_flag(const std::string& word) {
    return word == "-h" || (word.rfind("--", 0) == 0 &&
                            std::find(FLAGS.begin(), FLAGS.end(), word.substr(2)) != FLAGS.end());
}

CommandLine parse(const std::vector<std::string>& args) {
    CommandLine o;
    // Starts at 1 because args[0] is the command's name. In "-o out --force dir", out becomes the
    // value of o, force a flag and dir positional.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (is_flag(a)) {
            o.flags.push_back(a == "-h" ? "help" : a.substr(2));
        } else if (a.size() > 1 && a[0] == '-') {
            if (i + 1 >= args.size()) {
                throw UsageError("option " + a + " needs a value");
            }
            // The next word is taken as the value whatever it looks like, even if it begins with a
            // dash. The dashes of the name are dropped, so "-o" and "--o" are the same option.
            o.named.emplace_back(a[1] == '-' ? a.substr(2) : a.substr(1), args[++i]);
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

// The pointer goes into the command table and is still used by assets_main when it prints an
// error, so the table must outlive the call.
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
    std::string out = "usage: quelp-assets COMMAND ...\n";
    for (const Command& c : command_table()) {
        out += "  " + c.name + " " + c.synopsis + "\n";
    }
    return out + "quelp-assets help COMMAND (or COMMAND --help) says what a command does;\n"
                 "quelp-assets --version says which quelp it is.\n";
}

void check_options(const Command& c, const CommandLine& o) {
    for (const auto& [name, value] : o.named) {
        if (std::find(c.options.begin(), c.options.end(), name) == c.options.end()) {
            // parse has dropped the dashes, so they are put back by length: two for a longer name,
            // one for a single letter.
            throw UsageError(c.name + " takes no option " + (name.size() > 1 ? "--" : "-") + name);
        }
    }
    for (const std::string& f : o.flags) {
        if (f != "help" && std::find(c.flags.begin(), c.flags.end(), f) == c.flags.end()) {
            throw UsageError(c.name + " takes no option --" + f);
        }
    }
}

int help(const std::vector<std::string>& args) {
    // args[0] is the word help itself, so a command to explain is in args[1]; run_command builds
    // the same shape for "COMMAND --help".
    if (args.size() < 2) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    const Command* c = find_command(args[1]);
    if (!c) {
        throw UsageError("no command \"" + args[1] + "\" to help with");
    }
    std::printf("%s\n%s", usage_line(*c).c_str(), c->help.c_str());
    return 0;
}

// A listing redirected onto a full disk must not end in success.
void check_stdout() {
    // Output is buffered, so a failed write may show only at the flush, while ferror remembers one
    // that failed earlier. errno is saved before clearerr, which resets the stream so that a later
    // check starts anew.
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int error = errno;
    std::clearerr(stdout);
    if (failed) {
        throw std::runtime_error(std::string("standard output: ") + std::strerror(error));
    }
}

// Ballots with votes are safe from every write of a command, unless it is given --force.
struct BallotGuard {
    // The destructor lifts the protection even when the command throws. It sets it to off and does
    // not restore an earlier state, so guards must not be nested.
    explicit BallotGuard(bool on) { protect_voted_ballots(on); }
    ~BallotGuard() { protect_voted_ballots(false); }
};

int run_command(const std::vector<std::string>& args, const Command*& command) {
    if (args.empty()) {
        throw UsageError("no command");
    }
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        return help(args);
    }
    if (args[0] == "--version") {
        std::printf("%s\n", version_line("quelp-assets").c_str());
        check_stdout();
        return 0;
    }
    // Set through the caller's pointer before anything below can throw, so that assets_main can
    // show this command's own usage. For an unknown word it stays null, and the general usage is
    // shown.
    command = find_command(args[0]);
    if (!command) {
        throw UsageError("unknown command \"" + args[0] + "\"");
    }
    CommandLine o = parse(args);
    // Help is answered before the options are checked, so it also works beside an option the
    // command does not take.
    if (o.flag("help")) {
        return help({"help", command->name});
    }
    check_options(*command, o);
    BallotGuard guard(!o.flag("force"));
    int status = command->run(o);
    // Throws when the listing could not be written, which turns a status of 0 into exit code 1.
    check_stdout();
    return status;
}

} // namespace

// When an option is given more than once, the first value wins.
std::string CommandLine::get(const std::string& name, const std::string& fallback) const {
    for (const auto& [n, v] : named) {
        if (n == name) {
            return v;
        }
    }
    return fallback;
}

// Tells an option that was left out from one whose value happens to equal the fallback given to
// get.
bool CommandLine::has(const std::string& name) const {
    for (const auto& [n, v] : named) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

bool CommandLine::flag(const std::string& name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
}

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    // "a/b.txt" gives "a" and "b.txt" gives "."; for "/b.txt" the slash itself is kept, since an
    // empty result would no longer mean the root.
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string joined(const std::string& dir, const std::string& name) {
    // An empty dir yields the bare name, because adding a slash would make it a path from the
    // root.
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

int assets_main(const std::vector<std::string>& args) {
    // Declared outside the try so that the handlers can still read what run_command stored.
    // Mistakes in the command line end in 2, other failures in 1.
    const Command* command = nullptr;
    try {
        return run_command(args, command);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "quelp-assets: %s\n%s", e.what(),
                     command ? (usage_line(*command) + "quelp-assets help " + command->name +
                                " says more.\n")
                                   .c_str()
                             : usage().c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelp-assets: %s\n", e.what());
        return 1;
    }
}

} // namespace quelp
