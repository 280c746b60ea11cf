/*
 * Turns an ELF file's writable load segments into the regions that a write request may touch, and
 * answers completed write frames against them. The responder does the checking and calls back into
 * Store, which puts the bytes in the memory image first and then in the bound firmware variables.
 * Answer lends both to Store through members, because the callback carries just one context
 * pointer.
 */
#include "sim_writes.h"

#include "demo_binding.h"
#include "elf/elf_segments.h"
#include "memory_image.h"

std::vector<responder_region> WritableRegions(const ElfImage* elf)
{
    std::vector<responder_region> regions;
    ForEachLoadSegment(
        elf,
        [](const ElfLoadSegment& s, void* out) {
            if ((s.flags & ELF_SEGMENT_WRITABLE) == 0 || s.memSize == 0)
                return;
            // A segment running past the top of the address space is cut at
            // its end, as the memory image cuts it.
            const uint64_t room = (uint64_t{1} << 32) - s.vaddr;
            // A segment at 0xFFFFFF00 with memSize 0x200 has room for 0x100 bytes, so its size
            // becomes 0x100.
            const uint32_t size = static_cast<uint32_t>(s.memSize < room ? s.memSize : room);
            static_cast<std::vector<responder_region>*>(out)->push_back({s.vaddr, size});
        },
        &regions);
    return regions;
}

void SimWrites::Enable(std::vector<responder_region> regions)
{
    regions_ = std::move(regions);
    enabled_ = true;
}

void SimWrites::Store(void* self, uint32_t address, const uint8_t* bytes, uint32_t count)
{
    auto* w = static_cast<SimWrites*>(self);
    w->image_->Write(address, bytes, count);
    w->binding_->Absorb(address, bytes, count);
}

int SimWrites::Answer(const responder_parser& parser, const responder_port& port, MemoryImage& image,
                      DemoBinding& binding)
{
    image_ = &image;
    binding_ = &binding;
    const responder_writes writes{regions_.data(), static_cast<uint32_t>(regions_.size()), &Store, this};
    const int status = responder_answer_write(&parser, &port, &writes);
    // The pointers refer to the caller's objects, so they are dropped before Answer returns.
    image_ = nullptr;
    binding_ = nullptr;
    return status;
}
