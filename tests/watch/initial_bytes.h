// The initial bytes of a range of target memory, from an ELF file's
// loadable segments, as a freshly started target holds them.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <vector>

#include "elf/elf_image.h"
#include "elf/elf_segments.h"

// Empty when no segment holds all of [address, address + size) in the file.
inline std::vector<uint8_t> InitialBytes(const QByteArray& image, uint32_t address, uint32_t size)
{
    struct Context {
        uint32_t address;
        uint32_t size;
        std::vector<uint8_t> out;
    } context{address, size, {}};
    ElfImage elf{};
    elf.base = reinterpret_cast<const uint8_t*>(image.constData());
    elf.fileSize = static_cast<uint32_t>(image.size());
    ForEachLoadSegment(
        &elf,
        [](const ElfLoadSegment& s, void* p) {
            auto* c = static_cast<Context*>(p);
            if (c->out.empty() && c->address >= s.vaddr && uint64_t{c->address} + c->size <= uint64_t{s.vaddr} + s.fileSize)
                c->out.assign(s.bytes + (c->address - s.vaddr), s.bytes + (c->address - s.vaddr) + c->size);
        },
        &context);
    return context.out;
}
