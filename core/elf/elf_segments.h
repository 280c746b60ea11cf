// Loadable segments of an ELF32 image, for running a firmware image in the
// simulator. Like the reader, it reads nothing outside the image and reads
// fields in the file's byte order.
#pragma once

#include <cstdint>

#include "elf/elf_image.h"

struct ElfLoadSegment {
    uint32_t vaddr;        // p_vaddr
    const uint8_t* bytes;  // the segment's file bytes inside the image; nullptr when fileSize is 0
    uint32_t fileSize;     // p_filesz, clamped so that the bytes lie inside the file
    uint32_t memSize;      // p_memsz as stored (bytes past fileSize are zero-filled by a loader)
    uint32_t flags;        // p_flags: PF_X 1, PF_W 2, PF_R 4
};

constexpr uint32_t ELF_SEGMENT_WRITABLE = 2;  // PF_W

using LoadSegmentFn = void (*)(const ElfLoadSegment& segment, void* context);

// Calls fn for every PT_LOAD program header, in table order, that lies wholly
// inside the image. Works on a mapped image (base set; ReadElfImage need not
// have run). Returns the number of segments delivered, or -1 when the image
// is missing or not a valid ELF32 file.
int ForEachLoadSegment(const ElfImage* elf, LoadSegmentFn fn, void* context);

// The start of the lowest loadable segment of the file at path, and up to
// maxSize of its bytes: memory the firmware's image says exists, which a
// read may touch without side effects. Returns 0, or -1 when the file cannot
// be opened or has no such segment.
int LowestLoadRange(const char* path, uint32_t maxSize, uint32_t* address, uint32_t* size);
