/*
 * Ties global variables of this process to addresses found in an ELF symbol table, so that they
 * can be run as live target memory. Bind builds the table of address, host pointer and size that
 * the other methods walk, and until it succeeds they do nothing. Advance changes only the host
 * variables, so Publish has to follow before an image shows the result, while Absorb carries
 * written bytes the other way. The variables belong to the process, so two DemoBinding objects
 * would move the same ones.
 */
#include "demo_binding.h"

#include <algorithm>
#include <cstring>

#include "demo_symbols.h"
#include "demo_vars.h"
#include "demo_wave.h"
#include "elf/symbol_rows.h"
#include "memory_image.h"

namespace {

// The host copies of these are const objects: storing into them would be
// undefined behaviour, not a simulated write.
bool IsConstant(const volatile void* host)
{
    return host == static_cast<const volatile void*>(sine_table) || host == firmware_version ||
           host == &motor_defaults;
}

// Matched by host address, so a further variable that demo_wave_step moves has to be listed here,
// or StepWave will not copy it.
bool IsWave(const volatile void* host)
{
    return host == &wave_count || host == &wave_triangle || host == &wave_bits || host == &wave_level ||
           host == &wave_glitch || host == &wave_fine;
}

int FindRow(const SymbolRows& rows, const char* name)
{
    for (int i = 0; i < rows.Count(); ++i) {
        if (std::strcmp(rows.Name(i), name) == 0)
            return i;
    }
    return -1;
}

}  // namespace

int DemoBinding::Bind(const SymbolRows& rows, std::string* why)
{
    bindings_.clear();
    std::vector<Binding> found;
    for (uint32_t i = 0; i < demo_symbol_count; ++i) {
        const demo_symbol& s = demo_symbols[i];
        const int row = FindRow(rows, s.name);
        // The row test comes first, so Size is not asked about row -1.
        if (row < 0 || rows.Size(row) != s.size) {
            if (why) {
                *why = row < 0 ? std::string("no symbol ") + s.name
                               : std::string("symbol ") + s.name + " has size " + std::to_string(rows.Size(row)) +
                                     ", expected " + std::to_string(s.size);
            }
            return -1;
        }
        found.push_back({rows.Address(row), s.host, s.size, IsWave(s.host)});
    }
    // Taken over only once every symbol has matched: a failed Bind leaves bindings_ empty, even
    // after an earlier success.
    bindings_ = std::move(found);
    return 0;
}

void DemoBinding::Advance(uint32_t ticks)
{
    if (!Bound())
        return;
    for (uint32_t i = 0; i < ticks; ++i) {
        demo_tick();
        demo_update();
    }
}

void DemoBinding::Publish(MemoryImage& image) const
{
    for (const Binding& b : bindings_) {
        // The host copies are plain memory of this process; volatile only
        // mirrors the firmware's declaration of its interrupt counter.
        image.Write(b.address, static_cast<const uint8_t*>(const_cast<const void*>(b.host)), b.size);
    }
}

void DemoBinding::StepWave(MemoryImage& image) const
{
    if (!Bound())
        return;
    demo_wave_step();
    // Variables without the wave flag keep the bytes image already holds until the next Publish.
    for (const Binding& b : bindings_) {
        if (b.wave)
            image.Write(b.address, static_cast<const uint8_t*>(const_cast<const void*>(b.host)), b.size);
    }
}

void DemoBinding::Absorb(uint32_t address, const uint8_t* bytes, uint32_t count)
{
    for (const Binding& b : bindings_) {
        if (IsConstant(b.host))
            continue;
        // The overlap of [address, address + count) with the variable, in
        // 64 bits so that neither range wraps.
        const uint64_t from = std::max<uint64_t>(address, b.address);
        const uint64_t to = std::min<uint64_t>(uint64_t{address} + count, uint64_t{b.address} + b.size);
        auto* host = static_cast<volatile uint8_t*>(const_cast<volatile void*>(b.host));
        // Without an overlap from is not below to and nothing is stored. Example: 4 bytes written
        // at 0x1002 over a 4-byte variable at 0x1004 give from 0x1004 and to 0x1006, so bytes[2]
        // and bytes[3] land in host[0] and host[1].
        for (uint64_t at = from; at < to; ++at)
            host[at - b.address] = bytes[at - address];
    }
}
