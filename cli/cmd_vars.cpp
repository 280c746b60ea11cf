// tavrin-cli vars FILE [PATTERN]: every variable of the firmware down to its
// leaves, from the debug information, one per line:
// PATH <tab> ADDRESS <tab> SIZE <tab> TYPE <tab> UNIT.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "command.h"
#include "debuginfo/debug_info.h"
#include "elf/elf_image.h"
#include "elf/output_escape.h"
#include "elf/symbol_rows.h"

namespace {

const char HELP[] =
    "Usage: tavrin-cli vars FILE [PATTERN]\n"
    "Lists every variable with a fixed address in the ELF file's debug information,\n"
    "down to its members and elements: PATH, ADDRESS (0x%08X), SIZE, TYPE (as C\n"
    "spells it) and the compilation unit, separated by tabs. Rows are ordered by\n"
    "path as the symbol list orders names, then by address. Arrays of numbers are\n"
    "one row; arrays of structs or unions are spelt out up to 1024 elements.\n"
    "A static that shares its name with others is prefixed with the end of its\n"
    "unit's path, e.g. unit_b.c::s_level.\n"
    "PATTERN keeps the rows whose path contains it, without regard to case.\n"
    "Problems in the debug information are reported on standard error; the rows\n"
    "that could be read are still listed. A file without debug information lists\n"
    "nothing and says so on standard error (exit status 0).\n";

int RunVars(int argc, char** argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(HELP, stdout);
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::fputs(HELP, stderr);
        return 1;
    }
    const std::string escapedFile = Escaped(argv[1]);
    const char* file = escapedFile.c_str();
    ElfImage elf;
    if (OpenElfFile(&elf, argv[1]) != 0) {
        std::fprintf(stderr, "tavrin-cli vars: %s: cannot open\n", file);
        return 1;
    }
    // Lives to the end of the process: the listing is the last thing it
    // does, and taking a large index apart type by type would cost a tenth
    // of the run. The pointer keeps it reachable, so leak checkers see no
    // leak.
    static DebugInfo* const index = new DebugInfo;
    DebugInfo& info = *index;
    info.SetWarningSink([file](const DebugWarning& w) {
        std::fprintf(stderr, "tavrin-cli vars: %s: %s%s0x%llX: %s\n", file, w.section.c_str(),
                     w.section.empty() ? "" : " at ", static_cast<unsigned long long>(w.offset), Escaped(w.reason.c_str()).c_str());
    });
    if (info.Load(elf.base, elf.fileSize) != 0) {
        std::fprintf(stderr, "tavrin-cli vars: %s: not a 32-bit ELF file\n", file);
        return 1;
    }
    if (!info.HasDebugInfo()) {
        std::fprintf(stderr, "tavrin-cli vars: %s: no debug information\n", file);
        return 0;
    }
    // Many rows share a type; each is spelt once.
    std::unordered_map<TypeId, std::string> spellings;
    std::string out;
    out.reserve(1 << 17);
    char address[ROW_ADDRESS_TEXT_SIZE];
    info.ListLeaves(argc == 3 ? argv[2] : "", [&](const LeafPath& l) {
        auto spelling = spellings.find(l.type);
        if (spelling == spellings.end())
            spelling = spellings.emplace(l.type, Escaped(TypeName(info.Types(), l.type).c_str())).first;
        FormatRowAddress(l.address, address);
        AppendEscaped(out, l.path.data(), l.path.size());
        out += '\t';
        out += address;
        out += '\t';
        out += std::to_string(l.size);
        out += '\t';
        out += spelling->second;
        out += '\t';
        const std::string& unit = info.Variables()[l.variable].unit;
        AppendEscaped(out, unit.data(), unit.size());
        out += '\n';
        if (out.size() >= (1 << 16)) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    });
    if ((!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tavrin-cli vars: cannot write the rows\n");
        return 1;
    }
    return 0;
}

const CliCommandRegistrar kVars({"vars", "list the typed variables of an ELF file's debug information", &RunVars});

}  // namespace
