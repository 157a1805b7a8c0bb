// Command-line parsing and the one place where errors become a line and an exit code.
#include "tools/quelp-assets/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

#include "tools/quelp-assets/commands.h"

namespace quelp {

namespace {

const char* const USAGE =
    "usage: quelp-assets COMMAND ...\n"
    "  demo DIR [--assets SRC] [--ttf FONT]   the whole demo set into DIR\n"
    "  compos SRC.txt OUT.cmp [--charmap F] [--layout F]\n"
    "  scene MATERIALS.png HEIGHTS.png OUT.gfx | scene --layout F OUT.gfx\n"
    "  materials SRC.txt OUT.mat\n"
    "  font OUT.bft [--chr OUT.chr] [--charmap F] [--layout F] [--ttf FONT]\n"
    "  digits OUT.ft [--layout F] [--ttf FONT]\n"
    "  ballot OUT.vte\n"
    "  music OUT.s3m\n"
    "  show FILE [-o OUT] [--cmp F] [--chr F]  any data file in readable form\n"
    "  preview DIR [-o OUT.png] [--light X,Y] [--select N]  the lit scene of a set\n";

Options parse(const std::vector<std::string>& args) {
    Options o;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 1 && a[0] == '-') {
            if (i + 1 >= args.size()) {
                throw UsageError("option " + a + " needs a value");
            }
            o.named.emplace_back(a[1] == '-' ? a.substr(2) : a.substr(1), args[++i]);
        } else {
            o.positional.push_back(a);
        }
    }
    return o;
}

// A listing redirected onto a full disk must not end in success.
void check_stdout() {
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int error = errno;
    std::clearerr(stdout);
    if (failed) {
        throw std::runtime_error(std::string("standard output: ") + std::strerror(error));
    }
}

} // namespace

std::string Options::get(const std::string& name, const std::string& fallback) const {
    for (const auto& [n, v] : named) {
        if (n == name) {
            return v;
        }
    }
    return fallback;
}

bool Options::has(const std::string& name) const {
    for (const auto& [n, v] : named) {
        if (n == name) {
            return true;
        }
    }
    return false;
}

std::string directory_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string joined(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

int assets_main(const std::vector<std::string>& args) {
    static const std::map<std::string, std::function<void(const Options&)>> commands{
        {"demo", command_demo},           {"compos", command_compos}, {"scene", command_scene},
        {"materials", command_materials}, {"font", command_font},     {"digits", command_digits},
        {"ballot", command_ballot},       {"music", command_music},   {"show", command_show},
        {"preview", command_preview}};
    try {
        if (args.empty()) {
            throw UsageError("no command");
        }
        auto it = commands.find(args[0]);
        if (it == commands.end()) {
            throw UsageError("unknown command \"" + args[0] + "\"");
        }
        it->second(parse(args));
        check_stdout();
        return 0;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "quelp-assets: %s\n%s", e.what(), USAGE);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quelp-assets: %s\n", e.what());
        return 1;
    }
}

} // namespace quelp
