#include "memory_image.h"

#include <algorithm>
#include <cstring>

#include "elf/elf_segments.h"

void MemoryImage::AddSegment(uint32_t vaddr, const uint8_t* bytes, uint32_t fileSize, uint32_t memSize)
{
    if (memSize == 0)
        return;
    const uint64_t room = uint64_t{1} << 32;
    // Memory sizes come from the file: what a segment may hold is granted
    // from a fixed budget, so a crafted p_memsz cannot make the simulator
    // allocate gigabytes. Bytes past the grant read as unmapped.
    const uint32_t size = static_cast<uint32_t>(
        std::min<uint64_t>({memSize, room - vaddr, budgetLeft_}));
    if (size == 0)
        return;
    budgetLeft_ -= size;
    const uint32_t copied = bytes ? std::min(fileSize, size) : 0;
    // A segment that starts where the last one ends continues its memory (a
    // linker puts RAM sections of other alignments in segments of their
    // own), so that one host range holds both.
    if (!regions_.empty()) {
        Region& last = regions_.back();
        if (uint64_t{last.base} + last.bytes.size() == vaddr) {
            const size_t at = last.bytes.size();
            last.bytes.resize(at + size, 0);
            if (copied)
                std::memcpy(last.bytes.data() + at, bytes, copied);
            return;
        }
    }
    Region region{vaddr, std::vector<uint8_t>(size, 0)};
    if (copied)
        std::memcpy(region.bytes.data(), bytes, copied);
    regions_.push_back(std::move(region));
}

int MemoryImage::AddLoadSegments(const ElfImage* elf)
{
    return ForEachLoadSegment(
        elf,
        [](const ElfLoadSegment& s, void* self) {
            static_cast<MemoryImage*>(self)->AddSegment(s.vaddr, s.bytes, s.fileSize, s.memSize);
        },
        this);
}

int MemoryImage::Find(uint32_t address) const
{
    for (size_t i = regions_.size(); i-- > 0;) {
        const Region& r = regions_[i];
        if (address >= r.base && address - r.base < r.bytes.size())
            return static_cast<int>(i);
    }
    return -1;
}

void MemoryImage::Read(uint32_t address, uint8_t* out, uint32_t count) const
{
    uint32_t done = 0;
    while (done < count) {
        const uint32_t at = address + done;  // wraps by design
        const int found = Find(at);
        if (found < 0) {
            out[done++] = UnmappedByte(at);
            continue;
        }
        // Copy up to the end of this region, or up to the start of a newer
        // region that overrides part of it.
        const Region& r = regions_[static_cast<size_t>(found)];
        uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(r.bytes.size() - (at - r.base), count - done));
        for (size_t newer = static_cast<size_t>(found) + 1; newer < regions_.size(); ++newer) {
            const uint32_t base = regions_[newer].base;
            if (base > at && base - at < run)
                run = base - at;
        }
        std::memcpy(out + done, r.bytes.data() + (at - r.base), run);
        done += run;
    }
}

uint32_t MemoryImage::Write(uint32_t address, const uint8_t* bytes, uint32_t count)
{
    uint32_t stored = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t at = address + i;
        const int found = Find(at);
        if (found < 0)
            continue;
        Region& r = regions_[static_cast<size_t>(found)];
        r.bytes[at - r.base] = bytes[i];
        ++stored;
    }
    return stored;
}

uint8_t* MemoryImage::HostRange(uint32_t address, uint32_t count, uint32_t* regionBase, uint32_t* regionSize)
{
    const int found = Find(address);
    if (found < 0)
        return nullptr;
    Region& r = regions_[static_cast<size_t>(found)];
    if (r.bytes.size() - (address - r.base) < count)
        return nullptr;
    if (regionBase)
        *regionBase = r.base;
    if (regionSize)
        *regionSize = static_cast<uint32_t>(r.bytes.size());
    return r.bytes.data() + (address - r.base);
}
