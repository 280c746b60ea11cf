// What the QEMU end-to-end tests share: the board ELF's image read on its
// own, its symbols, the texts tavrin-cli read prints, and the programs run
// beside the board.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The board ELF's loadable segments, read with a few lines of our own, so
// that what QEMU loaded and the firmware sends back is compared with the
// file itself.
class ElfImage32 {
public:
    explicit ElfImage32(const std::string& path);

    // The bytes a freshly loaded image holds at address (.bss as zeros).
    Bytes At(uint32_t address, uint32_t size) const;

private:
    struct Segment {
        uint32_t offset, vaddr, filesz, memsz;
    };
    uint8_t ByteAt(uint32_t a) const;
    uint32_t U16(uint32_t at) const;
    uint32_t U32(uint32_t at) const;

    std::string file_;
    std::vector<Segment> segments_;
};

struct Symbol {
    std::string name;
    uint32_t address = 0;
    uint32_t size = 0;
};

// A symbol of the board ELF; fails the test when there is none.
Symbol Lookup(const std::string& name);

// "0xADDRESS:SIZE", a tavrin-cli read target.
std::string AddressTarget(uint32_t address, uint32_t size);

// The request line's start, "name(size) = 0xADDRESS".
std::string HeadOf(const std::string& name, uint32_t size, uint32_t address);

// The bytes that tavrin-cli read showed for the request line that starts
// with head: a single value (1, 2 or 4 bytes, shown as a little-endian
// number) or a value list. Fails the test when the line or its value is
// missing or malformed.
Bytes ShownBytes(const std::string& out, const std::string& head, uint32_t size);
Bytes ShownBytes(const std::string& out, const Symbol& s);

// The bytes as a little-endian number.
uint32_t Number(const Bytes& bytes);

// tavrin-cli read on port with the board ELF's symbols.
std::vector<std::string> ReadCommand(const std::string& port, const std::vector<std::string>& targets,
                                     const std::vector<std::string>& extra = {});

// A child whose stdout and stderr we read while it runs, through one pipe.
struct RunningChild {
    pid_t pid = -1;
    int out = -1;
};

// Starts args (args[0] a path) with standard input from /dev/null.
RunningChild StartChild(const std::vector<std::string>& args);

// Reads the child's output into *output until text occurs count times in
// it or the time is up; false then, or when the output ended first.
bool ReadUntil(int fd, const std::string& text, size_t count, int timeoutMs, std::string* output);

// Waits for the child's exit and returns its code (128 + signal when killed
// by one); kills it and returns -1 when it is still running after timeoutMs.
int WaitExit(pid_t pid, int timeoutMs);
