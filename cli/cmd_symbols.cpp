// tavrin-cli symbols FILE...: the symbol list that File > Open builds from
// these files, one row per line: NAME <tab> ADDRESS <tab> SIZE.
#include <cstdio>
#include <cstring>
#include <string>

#include "command.h"
#include "elf/elf_warnings.h"
#include "elf/output_escape.h"
#include "elf/symbol_rows.h"
#include "elf_warning_report.h"

namespace {

void PrintSymbolsHelp(std::FILE* out)
{
    std::fprintf(out,
                 "Usage: tavrin-cli symbols FILE...\n"
                 "Loads each ELF32 file in turn into one symbol list, as File > Open does, and\n"
                 "prints every row top to bottom: NAME, a tab, ADDRESS (0x%%08X), a tab, SIZE\n"
                 "(unsigned decimal). Control characters and bytes that are not UTF-8 in a\n"
                 "name are printed escaped: \\n, \\t, \\r, \\\\ and \\xHH.\n"
                 "Rows are ordered by name without regard to ASCII case; rows of later files\n"
                 "join those already listed. A file that cannot be loaded is reported on\n"
                 "standard error and makes the exit status 1; the other files still load.\n"
                 "Damage the reader stepped around is reported on standard error as a\n"
                 "warning; it does not change the exit status.\n");
}

// Rows go out through one large buffer: a million rows are tens of
// megabytes, and per-row stdio calls would dominate the run.
class RowPrinter {
public:
    explicit RowPrinter(std::FILE* out) : out_(out) { buffer_.reserve(kFlushAt + 4096); }
    ~RowPrinter() { Flush(); }

    void Print(const SymbolRows& rows, int row)
    {
        const char* name = rows.Name(row);
        AppendEscaped(buffer_, name, std::strlen(name));
        char address[ROW_ADDRESS_TEXT_SIZE];
        rows.AddressText(row, address);
        // Sizes are unsigned here, whatever the list's signed column shows:
        // a size of 2^31 or more is a size, not a negative number.
        buffer_ += '\t';
        buffer_.append(address, ROW_ADDRESS_TEXT_SIZE - 1);
        buffer_ += '\t';
        AppendDecimal(rows.Size(row));
        buffer_ += '\n';
        if (buffer_.size() >= kFlushAt)
            Flush();
    }

    bool Flush()
    {
        if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), out_) != buffer_.size())
            failed_ = true;
        buffer_.clear();
        return !failed_;
    }

    bool Failed() const { return failed_; }

private:
    // "%u" without the cost of a formatted print per row.
    void AppendDecimal(uint32_t value)
    {
        char digits[10];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            buffer_ += digits[--n];
    }

    static constexpr size_t kFlushAt = 1 << 16;
    std::FILE* out_;
    std::string buffer_;
    bool failed_ = false;
};

int RunSymbols(int argc, char** argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        PrintSymbolsHelp(stdout);
        return 0;
    }
    if (argc < 2) {
        PrintSymbolsHelp(stderr);
        return 1;
    }
    SymbolRows rows;
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        ElfLoadResult reason = ElfLoadResult::Loaded;
        ElfWarningReport report{"symbols", argv[i]};
        ScopedElfWarningSink warnings(&PrintElfWarning, &report);
        if (LoadElfSymbols(rows, argv[i], &reason) != 0) {
            std::fprintf(stderr, "tavrin-cli symbols: %s: %s\n", Escaped(argv[i]).c_str(), ElfLoadResultText(reason));
            status = 1;
        }
    }
    RowPrinter printer(stdout);
    for (int row = 0; row < rows.Count(); ++row)
        printer.Print(rows, row);
    if (!printer.Flush() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tavrin-cli symbols: cannot write the rows\n");
        return 1;
    }
    return status;
}

CliCommandRegistrar reg({"symbols", "list the sized symbols of ELF32 files, sorted by name", &RunSymbols});

}  // namespace
