// One File > Open-style load into a SymbolRows store.
#include "elf/elf_image.h"
#include "elf/symbol_rows.h"

namespace {

// The store that the current load on this thread feeds. SymbolSink carries
// no context, so LoadElfSymbols sets this for the duration of its read and
// puts the previous value back afterwards (a load inside a load, e.g. from a
// sink in a test, fills its own store and leaves the outer one intact).
thread_local SymbolRows* t_loadTarget = nullptr;

void OnElfSymbol(const char* name, uint32_t value, uint32_t size)
{
    if (t_loadTarget)
        t_loadTarget->Insert(name, value, size);
}

ElfLoadResult ResultOfOpen(ElfOpenError error)
{
    switch (error) {
    case ElfOpenError::Empty: return ElfLoadResult::Empty;
    case ElfOpenError::Changed: return ElfLoadResult::Changed;
    case ElfOpenError::None:
    case ElfOpenError::CannotOpen: break;
    }
    return ElfLoadResult::CannotOpen;
}

}  // namespace

const char* ElfLoadResultText(ElfLoadResult result)
{
    switch (result) {
    case ElfLoadResult::Loaded: return "loaded";
    case ElfLoadResult::CannotOpen: return "cannot open";
    case ElfLoadResult::Empty: return "empty file";
    case ElfLoadResult::NotElf32: return "not a 32-bit ELF file";
    case ElfLoadResult::Changed: return "changed while being read";
    }
    return "cannot open";
}

int LoadElfSymbols(SymbolRows& rows, const char* path, ElfLoadResult* reason)
{
    ElfLoadResult result = ElfLoadResult::Loaded;
    ElfImage elf;
    if (OpenElfFile(&elf, path) != 0) {
        result = ResultOfOpen(elf.openError);
    } else {
        elf.symbolSink = &OnElfSymbol;
        SymbolRows* const outer = t_loadTarget;
        t_loadTarget = &rows;
        rows.BeginBatch();
        const int read = ReadElfImage(&elf);
        rows.EndBatch();
        t_loadTarget = outer;
        if (read != 0)
            result = ElfLoadResult::NotElf32;
        CloseElfFile(&elf);
    }
    if (reason)
        *reason = result;
    return result == ElfLoadResult::Loaded ? 0 : -1;
}
