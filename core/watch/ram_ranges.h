// Where an ELF32 image puts RAM: the address ranges of its writable loadable
// segments (PT_LOAD with PF_W), from the program headers, in either byte
// order. The variables pane's RAM-only option keeps what lies in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AddressRange {
    uint32_t begin;
    uint64_t end;  // one past the last byte (may be 2^32)
};

// The writable segments' [p_vaddr, p_vaddr + p_memsz). Headers that lie
// outside the image are passed over; a file that is not ELF32 gives none.
std::vector<AddressRange> WritableRanges(const uint8_t* image, size_t size);

bool InRanges(const std::vector<AddressRange>& ranges, uint32_t address);
