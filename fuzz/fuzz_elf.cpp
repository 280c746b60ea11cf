// Reads arbitrary bytes as an ELF image with a recording symbol sink, a
// trace sink that formats every line and a warning sink, so that a read
// outside the image, a bad format or a mismatched argument is found. Also
// walks the segments.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "elf/debug_trace.h"
#include "elf/elf_image.h"
#include "elf/elf_segments.h"
#include "elf/elf_warnings.h"
#include "elf/symbol_rows.h"

namespace {

size_t g_nameBytes = 0;
SymbolRows* g_rows = nullptr;

void RecordSymbol(const char* name, uint32_t value, uint32_t size)
{
    if (size == 0)
        std::abort();  // only sized symbols are delivered
    g_nameBytes += std::strlen(name);
    g_rows->Insert(name, value, size);
}

void RecordLine(const char* line, void* context)
{
    *static_cast<size_t*>(context) += std::strlen(line);
}

void RecordWarning(const char* reason, uint64_t, void* context)
{
    if (!reason[0])
        std::abort();  // a warning always says what was wrong
    *static_cast<size_t*>(context) += std::strlen(reason);
}

void TouchSegment(const ElfLoadSegment& s, void* context)
{
    // Read the first and last file byte the segment claims.
    if (s.fileSize)
        *static_cast<size_t*>(context) += s.bytes[0] + s.bytes[s.fileSize - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > UINT32_MAX)
        return 0;
    SymbolRows rows;
    g_rows = &rows;
    size_t traced = 0;
    SetDebugTraceSink(&RecordLine, &traced);
    size_t warned = 0;
    ScopedElfWarningSink warnings(&RecordWarning, &warned);

    ElfImage elf;
    elf.base = data;
    elf.fileSize = static_cast<uint32_t>(size);
    elf.symbolSink = &RecordSymbol;
    const int status = ReadElfImage(&elf);
    if (status != 0 && status != -1)
        std::abort();
    if (status == 0 && !IsValidElf(data, static_cast<uint32_t>(size)))
        std::abort();
    size_t touched = 0;
    ForEachLoadSegment(&elf, &TouchSegment, &touched);
    elf.base = nullptr;  // not a mapping

    SetDebugTraceSink(nullptr, nullptr);
    for (int i = 1; i < rows.Count(); ++i)
        if (CompareSymbolNames(rows.Name(i - 1), rows.Name(i)) > 0)
            std::abort();
    g_rows = nullptr;
    return 0;
}
