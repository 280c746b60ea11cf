// Places the simulator's own copies of the demo firmware's variables (the
// firmware's update code compiled for the host) at the addresses that the
// ELF file's symbol table gives them, so that reads see them move.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class MemoryImage;
class SymbolRows;

class DemoBinding {
public:
    // Binds every demo variable to the first row with exactly its name.
    // Returns 0 when the file holds all of them with the host's sizes; -1
    // otherwise (another firmware: nothing is bound and nothing moves), with
    // *why naming the first mismatch.
    int Bind(const SymbolRows& rows, std::string* why);

    bool Bound() const { return !bindings_.empty(); }

    // Advances the variables by ticks ticks of the firmware's 1 ms timer,
    // running its main-loop update after each one.
    void Advance(uint32_t ticks);

    // Copies the current values of the bound variables into image.
    void Publish(MemoryImage& image) const;

    // Moves the wave variables on by one recorder step and copies them
    // into image.
    void StepWave(MemoryImage& image) const;

    // Stores bytes written at address into the bound variables they fall
    // in, as a write to the firmware's memory would. The firmware's
    // constants are never changed, wherever a file places them.
    void Absorb(uint32_t address, const uint8_t* bytes, uint32_t count);

private:
    struct Binding {
        uint32_t address;
        const volatile void* host;
        uint32_t size;
        bool wave;  // moved at every recorder step
    };
    std::vector<Binding> bindings_;
};
