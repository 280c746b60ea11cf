// tavrin-cli: the command-line face of Tavrin's core.
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"

namespace {

std::vector<CliCommand>& Commands()
{
    // Built on first use, so registrars in other source files can add commands during static
    // initialisation in any order; a namespace-scope vector might not be constructed yet.
    static std::vector<CliCommand> commands;
    return commands;
}

void PrintHelp(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: tavrin-cli COMMAND [ARGS...]\n"
                 "Watch the variables of a microcontroller target over a serial line.\n\n"
                 "Commands:\n");
    for (const CliCommand& c : Commands())
        std::fprintf(out, "  %-9s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\nRun 'tavrin-cli COMMAND --help' for the options of a command.\n"
                 "  --help     show this help\n"
                 "  --version  show the version\n");
}

}  // namespace

void RegisterCliCommand(const CliCommand& command)
{
    Commands().push_back(command);
}

int main(int argc, char** argv)
{
    // A missing command is an error, so the help goes to stderr with status 1, unlike an explicit
    // --help.
    if (argc < 2) {
        PrintHelp(stderr);
        return 1;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintHelp(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("tavrin-cli %s\n", TAVRIN_VERSION);
        return 0;
    }
    // Names must match exactly. The arguments shift by one so that run finds its own name in
    // argv[0]: for "tavrin-cli read x" it gets argc 2.
    for (const CliCommand& c : Commands()) {
        if (!std::strcmp(argv[1], c.name))
            return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "tavrin-cli: unknown command '%s' (try --help)\n", argv[1]);
    return 1;
}
