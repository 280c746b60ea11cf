// tavrin-cli dump FILE: the reader's diagnostic trace of one ELF32 file
// (header, sections, first DWARF entry, segments, dynamic entries,
// relocations, symbols, interpreter, needed libraries), one line each.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "elf/debug_trace.h"
#include "elf/elf_image.h"
#include "elf/elf_warnings.h"
#include "elf/output_escape.h"
#include "elf_warning_report.h"

namespace {

void PrintDumpHelp(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: tavrin-cli dump FILE\n"
                 "Reads one ELF32 file as File > Open does and prints the reader's diagnostic\n"
                 "trace: the ELF header, section headers, the first DWARF entry of each\n"
                 ".debug_info section, program headers, dynamic entries, DT_REL relocations,\n"
                 "each symbol, the program interpreter and the needed libraries.\n"
                 "Control characters and bytes that are not UTF-8 in names taken from the file\n"
                 "are printed escaped: \\n, \\t, \\r, \\\\ and \\xHH. Damage the reader stepped\n"
                 "around is reported on standard error as a warning.\n"
                 "Exit status 1 when the file cannot be opened, changed while it was read or\n"
                 "is not a 32-bit ELF file.\n");
}

// Receives the trace one line at a time; context is the FILE* that RunDump hands to
// SetDebugTraceSink, so the two must agree on that type.
void PrintLine(const char* line, void* context)
{
    auto* out = static_cast<std::FILE*>(context);
    size_t length = std::strlen(line);
    // A few fixed texts carry their own line feed; every other control in a
    // line came from the file and is escaped.
    if (length > 0 && line[length - 1] == '\n')
        --length;
    // The closing line feed is added after escaping, so it stays a real break while one inside the
    // line turns into text. For "a\nb\n" the length drops from 4 to 3, and the output is a, the
    // escaped feed, b and one break.
    std::string text;
    AppendEscaped(text, line, length);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
}

int RunDump(int argc, char** argv)
{
    // Tested before the argument count, so --help followed by further arguments still prints the
    // help to stdout with status 0.
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        PrintDumpHelp(stdout);
        return 0;
    }
    if (argc != 2) {
        PrintDumpHelp(stderr);
        return 1;
    }
    ElfImage elf;
    // Only the messages use the escaped copy; the file is opened by the raw argument.
    const std::string file = Escaped(argv[1]);
    if (OpenElfFile(&elf, argv[1]) != 0) {
        std::fprintf(stderr, "tavrin-cli dump: %s: %s\n", file.c_str(),
                     elf.openError == ElfOpenError::Changed ? "changed while being read"
                                                            : "cannot open (missing, unreadable or empty)");
        return 1;
    }
    ElfWarningReport report{"dump", argv[1]};
    // Holds a pointer to report, which is declared first and so is destroyed after this sink.
    ScopedElfWarningSink warnings(&PrintElfWarning, &report);
    // The trace is printed from inside ReadElfImage, so the sink has to be set before the call. It
    // is cleared straight after, and the outcome is kept in read so that this and the close happen
    // on success and failure alike.
    SetDebugTraceSink(&PrintLine, stdout);
    const int read = ReadElfImage(&elf);
    SetDebugTraceSink(nullptr, nullptr);
    CloseElfFile(&elf);
    // Flushing before read is looked at puts the lines traced so far ahead of the message on
    // stderr. If the flush fails, that is reported instead of the file's own fault; both give
    // status 1.
    if (std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tavrin-cli dump: cannot write the trace\n");
        return 1;
    }
    if (read != 0) {
        std::fprintf(stderr, "tavrin-cli dump: %s: not a 32-bit ELF file\n", file.c_str());
        return 1;
    }
    return 0;
}

CliCommandRegistrar reg({"dump", "print the diagnostic trace of one ELF32 file", &RunDump});

}  // namespace
