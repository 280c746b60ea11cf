// tavrin-cli dump FILE: the reader's diagnostic trace of one ELF32 file
// (header, sections, first DWARF entry, segments, dynamic entries,
// relocations, symbols, interpreter, needed libraries), one line each.
#include <cstdio>
#include <cstring>

#include "command.h"
#include "elf/debug_trace.h"
#include "elf/elf_image.h"

namespace {

void PrintDumpHelp(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: tavrin-cli dump FILE\n"
                 "Reads one ELF32 file as File > Open does and prints the reader's diagnostic\n"
                 "trace: the ELF header, section headers, the first DWARF entry of each\n"
                 ".debug_info section, program headers, dynamic entries, DT_REL relocations,\n"
                 "each symbol, the program interpreter and the needed libraries.\n"
                 "Exit status 1 when the file cannot be opened or is not a 32-bit ELF file.\n");
}

void PrintLine(const char* line, void* context)
{
    auto* out = static_cast<std::FILE*>(context);
    const size_t length = std::strlen(line);
    std::fwrite(line, 1, length, out);
    // A few fixed texts carry their own line feed.
    if (length == 0 || line[length - 1] != '\n')
        std::fputc('\n', out);
}

int RunDump(int argc, char** argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        PrintDumpHelp(stdout);
        return 0;
    }
    if (argc != 2) {
        PrintDumpHelp(stderr);
        return 1;
    }
    ElfImage elf;
    if (OpenElfFile(&elf, argv[1]) != 0) {
        std::fprintf(stderr, "tavrin-cli dump: %s: cannot open (missing, unreadable or empty)\n", argv[1]);
        return 1;
    }
    SetDebugTraceSink(&PrintLine, stdout);
    const int read = ReadElfImage(&elf);
    SetDebugTraceSink(nullptr, nullptr);
    CloseElfFile(&elf);
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tavrin-cli dump: cannot write the trace\n");
        return 1;
    }
    if (read != 0) {
        std::fprintf(stderr, "tavrin-cli dump: %s: not a 32-bit ELF file\n", argv[1]);
        return 1;
    }
    return 0;
}

CliCommandRegistrar reg({"dump", "print the diagnostic trace of one ELF32 file", &RunDump});

}  // namespace
