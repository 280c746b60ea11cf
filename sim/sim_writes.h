// Write requests in the simulated target, under the reference responder's
// rules: allowed only inside the memory that the ELF file marks writable
// (its RAM: .data and .bss), never in flash or anywhere outside the file.
// A written byte lands in the memory image and, where it belongs to one of
// the demo firmware's variables, in the variable itself, so that the
// firmware's own code and later reads both see it.
#pragma once

#include <cstdint>
#include <vector>

#include "responder.h"

struct ElfImage;
class DemoBinding;
class MemoryImage;

// The writable PT_LOAD segments of elf, as responder regions; empty when
// there are none or the file is not a valid ELF32 image.
std::vector<responder_region> WritableRegions(const ElfImage* elf);

class SimWrites {
public:
    // Until this is called, write requests are ignored, as by a target that
    // does not know the command.
    void Enable(std::vector<responder_region> regions);
    bool Enabled() const { return enabled_; }

    // Answers the write frame that parser has just completed: checks it,
    // stores it in image and binding when allowed, and sends the reply
    // through port. Returns the status sent.
    int Answer(const responder_parser& parser, const responder_port& port, MemoryImage& image,
               DemoBinding& binding);

private:
    static void Store(void* self, uint32_t address, const uint8_t* bytes, uint32_t count);

    std::vector<responder_region> regions_;
    bool enabled_ = false;
    MemoryImage* image_ = nullptr;    // set for the length of one Answer
    DemoBinding* binding_ = nullptr;
};
