/*
 * Walks the program headers of a mapped ELF image and hands each loadable segment to a callback,
 * with its file bytes clamped to the file. LowestLoadRange opens a file, runs that walk with a
 * callback that keeps the lowest start address, and closes the file again.
 */
#include "elf/elf_segments.h"

#include "elf/elf_bytes.h"

using namespace elf32;

int ForEachLoadSegment(const ElfImage* elf, LoadSegmentFn fn, void* context)
{
    if (!elf->base || !IsValidElf(elf->base, elf->fileSize))
        return -1;
    // Works on the mapping itself, whether or not a read has run.
    const ElfBytes b{elf->base, elf->fileSize, elf->base[5] == 2};
    const uint32_t count = b.U16(E_PHNUM);
    int delivered = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t at = ProgramHeaderOffset(b, i);
        if (!b.Contains(at, PHDR_SIZE))
            break;
        if (b.U32(at + P_TYPE) != PT_LOAD)
            continue;
        const uint32_t offset = b.U32(at + P_OFFSET);
        // In a 1000-byte file, offset 900 with a stored size of 200 yields 100 bytes; offset 1000
        // yields none and a null pointer.
        uint32_t fileSize = b.U32(at + P_FILESZ);
        // Clamp the file part to what the file holds; a segment that starts
        // past the end has no file bytes at all.
        if (offset >= b.size)
            fileSize = 0;
        else if (fileSize > b.size - offset)
            fileSize = static_cast<uint32_t>(b.size - offset);
        const ElfLoadSegment segment{b.U32(at + P_VADDR), fileSize ? b.data + offset : nullptr, fileSize,
                                     b.U32(at + P_MEMSZ), b.U32(at + P_FLAGS)};
        // A null fn still counts segments.
        if (fn)
            fn(segment, context);
        ++delivered;
    }
    return delivered;
}

int LowestLoadRange(const char* path, uint32_t maxSize, uint32_t* address, uint32_t* size)
{
    ElfImage elf{};
    if (OpenElfFile(&elf, path) != 0)
        return -1;
    struct Lowest {
        bool found = false;
        uint32_t address = 0;
        uint32_t size = 0;
    } lowest;
    // The result can be ignored: on -1 the callback never ran, so found stays false.
    ForEachLoadSegment(
        &elf,
        [](const ElfLoadSegment& s, void* context) {
            auto* l = static_cast<Lowest*>(context);
            // Strict comparison keeps the earlier header when addresses tie; segments occupying no
            // memory are skipped.
            if (s.memSize != 0 && (!l->found || s.vaddr < l->address))
                *l = {true, s.vaddr, s.memSize};
        },
        &lowest);
    // Closing here is fine because lowest holds copied numbers, not pointers into the image.
    CloseElfFile(&elf);
    if (!lowest.found)
        return -1;
    *address = lowest.address;
    *size = lowest.size < maxSize ? lowest.size : maxSize;
    return 0;
}
