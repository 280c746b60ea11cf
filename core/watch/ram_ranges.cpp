/*
 * Collects the memory spans of the writable loadable segments of a 32-bit ELF image.
 * WritableRanges takes the byte order from the identification bytes and passes it to Read16 and
 * Read32 for each field it needs; InRanges then tests addresses against the list it returned.
 */
#include "watch/ram_ranges.h"

namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPfWrite = 2;
constexpr size_t kPhdrSize = 32;

uint32_t Read32(const uint8_t* p, bool bigEndian)
{
    return bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                     : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

uint16_t Read16(const uint8_t* p, bool bigEndian)
{
    return static_cast<uint16_t>(bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

}  // namespace

std::vector<AddressRange> WritableRanges(const uint8_t* image, size_t size)
{
    std::vector<AddressRange> ranges;
    // e_ident: magic, class 1 (32-bit), data 1 or 2 (byte order).
    if (image == nullptr || size < 52 || image[0] != 0x7F || image[1] != 'E' || image[2] != 'L' || image[3] != 'F' ||
        image[4] != 1 || (image[5] != 1 && image[5] != 2))
        return ranges;
    const bool bigEndian = image[5] == 2;
    const uint64_t phoff = Read32(image + 0x1C, bigEndian);
    const uint64_t phentsize = Read16(image + 0x2A, bigEndian);
    const uint64_t phnum = Read16(image + 0x2C, bigEndian);
    if (phentsize < kPhdrSize)
        return ranges;
    for (uint64_t i = 0; i < phnum; ++i) {
        const uint64_t at = phoff + i * phentsize;
        // The sum is done in 64 bits and the subtraction runs only once at <= size holds, so
        // neither wraps. Offsets never fall as i rises, so the first header that does not fit ends
        // the walk.
        if (at > size || size - at < kPhdrSize)
            break;
        const uint8_t* ph = image + at;
        if (Read32(ph, bigEndian) != kPtLoad || (Read32(ph + 24, bigEndian) & kPfWrite) == 0)
            continue;
        const uint32_t vaddr = Read32(ph + 8, bigEndian);
        // The size in memory, not in the file, so zero-initialised data counts too.
        const uint32_t memsz = Read32(ph + 20, bigEndian);
        // A segment of 0x1000 bytes at 0xFFFFF000 ends at 0x100000000, hence the 64-bit end.
        if (memsz > 0)
            ranges.push_back(AddressRange{vaddr, uint64_t{vaddr} + memsz});
    }
    return ranges;
}

bool InRanges(const std::vector<AddressRange>& ranges, uint32_t address)
{
    for (const AddressRange& r : ranges) {
        if (address >= r.begin && address < r.end)
            return true;
    }
    return false;
}
