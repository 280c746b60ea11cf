// The simulated target's memory: the loadable segments of an ELF file (file
// bytes, then zeros up to the segment's memory size, as a loader leaves
// .bss), and a fixed pattern everywhere else so that reads of unknown
// addresses are still answered and still predictable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct ElfImage;

// What an address outside every segment reads as.
constexpr uint8_t UNMAPPED_PATTERN_XOR = 0xA5;
inline uint8_t UnmappedByte(uint32_t address)
{
    return static_cast<uint8_t>(address ^ UNMAPPED_PATTERN_XOR);
}

// The most memory the simulated target holds, whatever the file declares.
constexpr uint64_t MEMORY_BUDGET = uint64_t{256} << 20;

class MemoryImage {
public:
    // Adds a region of memSize bytes at vaddr, starting with the fileSize
    // bytes given (fewer when memSize is smaller). A region that would run
    // past the 32-bit address space is cut at its end, and all regions
    // together hold at most MEMORY_BUDGET bytes: a segment that does not fit
    // is cut short. Later regions win where regions overlap; a region that
    // starts where the last one ends extends it.
    void AddSegment(uint32_t vaddr, const uint8_t* bytes, uint32_t fileSize, uint32_t memSize);

    // Adds every PT_LOAD segment of a mapped ELF file. Returns the number of
    // segments added, or -1 when the file is not a valid ELF32 image.
    int AddLoadSegments(const ElfImage* elf);

    // Copies count bytes at address into out, mapped or not; the range may
    // wrap past 0xFFFFFFFF.
    void Read(uint32_t address, uint8_t* out, uint32_t count) const;

    // Stores bytes at address where a region holds them; bytes outside every
    // region are dropped. Returns the number of bytes stored.
    uint32_t Write(uint32_t address, const uint8_t* bytes, uint32_t count);

    // The host bytes behind [address, address + count) when one region holds
    // all of them, else nullptr; *regionBase and *regionSize (when given)
    // get that region's range. Valid until the next AddSegment.
    uint8_t* HostRange(uint32_t address, uint32_t count, uint32_t* regionBase = nullptr,
                       uint32_t* regionSize = nullptr);

    size_t RegionCount() const { return regions_.size(); }

private:
    struct Region {
        uint32_t base;
        std::vector<uint8_t> bytes;  // never empty; base + size - 1 does not wrap
    };
    // Index of the region holding address, searching the newest first; -1
    // if none.
    int Find(uint32_t address) const;
    std::vector<Region> regions_;
    uint64_t budgetLeft_ = MEMORY_BUDGET;
};
