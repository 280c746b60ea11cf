#include "qemu_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "../sim/child_process.h"
#include "elf/symbol_rows.h"
#include "qemu_board.h"

ElfImage32::ElfImage32(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (file_.size() < 52)
        return;
    const uint32_t phoff = U32(28), phentsize = U16(42), phnum = U16(44);
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint32_t h = phoff + i * phentsize;
        if (h + 24 <= file_.size() && U32(h) == 1)  // PT_LOAD
            segments_.push_back({U32(h + 4), U32(h + 8), U32(h + 16), U32(h + 20)});
    }
}

Bytes ElfImage32::At(uint32_t address, uint32_t size) const
{
    Bytes out;
    for (uint32_t i = 0; i < size; ++i)
        out.push_back(ByteAt(address + i));
    return out;
}

uint8_t ElfImage32::ByteAt(uint32_t a) const
{
    for (const Segment& s : segments_) {
        if (a >= s.vaddr && a - s.vaddr < s.memsz)
            return a - s.vaddr < s.filesz ? static_cast<uint8_t>(file_.at(s.offset + a - s.vaddr)) : 0;
    }
    ADD_FAILURE() << "address outside the board ELF's image: " << a;
    return 0;
}

uint32_t ElfImage32::U16(uint32_t at) const
{
    return static_cast<uint8_t>(file_.at(at)) | static_cast<uint8_t>(file_.at(at + 1)) << 8;
}

uint32_t ElfImage32::U32(uint32_t at) const { return U16(at) | U16(at + 2) << 16; }

Symbol Lookup(const std::string& name)
{
    SymbolRows rows;
    ElfLoadResult result;
    EXPECT_EQ(LoadElfSymbols(rows, BoardElfPath().c_str(), &result), 0);
    for (int i = 0; i < rows.Count(); ++i) {
        if (name == rows.Name(i))
            return {name, rows.Address(i), rows.Size(i)};
    }
    ADD_FAILURE() << "no symbol " << name;
    return {name, 0, 0};
}

std::string AddressTarget(uint32_t address, uint32_t size)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%X:%u", address, size);
    return text;
}

// The bytes that tavrin-cli read showed for the request line that starts
// with head ("name(size) = 0xADDRESS"): a single value (1, 2 or 4 bytes,
// shown as a little-endian number) or a value list. Fails the test when the
// line or its value is missing or malformed.
Bytes ShownBytes(const std::string& out, const std::string& head, uint32_t size)
{
    const size_t line = out.find(head);
    if (line == std::string::npos) {
        ADD_FAILURE() << "no line " << head << " in:\n" << out;
        return {};
    }
    size_t at = line + head.size();
    Bytes bytes;
    if (out.compare(at, 5, ",= 0x") == 0 && (size == 1 || size == 2 || size == 4)) {
        const unsigned long value = std::stoul(out.substr(at + 5, size * 2), nullptr, 16);
        for (uint32_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return bytes;
    }
    if (out.compare(at, 13, ",Value List:\n") != 0) {
        ADD_FAILURE() << "no value after " << head << " in:\n" << out;
        return {};
    }
    at += 13;
    while (bytes.size() < size && at + 3 <= out.size()) {
        if (out[at] == '\n') {
            ++at;
            continue;
        }
        if (out[at + 2] != ' ') {
            ADD_FAILURE() << "malformed value list after " << head;
            return bytes;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(out.substr(at, 2), nullptr, 16)));
        at += 3;
    }
    EXPECT_EQ(bytes.size(), size) << head;
    return bytes;
}

std::string HeadOf(const std::string& name, uint32_t size, uint32_t address)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s(%u) = 0x%08X", name.c_str(), size, address);
    return text;
}

Bytes ShownBytes(const std::string& out, const Symbol& s) { return ShownBytes(out, HeadOf(s.name, s.size, s.address), s.size); }

uint32_t Number(const Bytes& bytes)
{
    uint32_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

std::vector<std::string> ReadCommand(const std::string& port, const std::vector<std::string>& targets,
                                     const std::vector<std::string>& extra)
{
    std::vector<std::string> argv = {CliPath(), "read", "--port", port, "--elf", BoardElfPath()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), targets.begin(), targets.end());
    return argv;
}

