/*
 * Runs the ELF reader over bytes held in memory and records what it reports, and supplies the
 * inputs and the reference to compare with. A fixture is loaded as bytes, optionally damaged
 * through Elf32Edit, and handed to ReadImageBytes, which installs the recording callbacks around
 * one ReadElfImage call and removes them afterwards. The readelf path is separate: it runs the
 * tool and parses its text. Elf32Edit keeps no decoded state, so an edit to a header field changes
 * what later Section, Symtab and FirstOfType calls find.
 */
#include "elf_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <sys/wait.h>

#include "elf/debug_trace.h"
#include "elf/elf_image.h"

namespace {

// The symbol callback takes no context argument, so its target vector travels through this
// pointer. It is set only while ReadImageBytes is reading; RecordSymbol must not run outside that
// span.
thread_local std::vector<Delivery>* t_deliveries = nullptr;

void RecordSymbol(const char* name, uint32_t value, uint32_t size)
{
    t_deliveries->push_back({name, value, size});
}

void RecordLine(const char* line, void* context)
{
    static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

}  // namespace

std::string FixturePath(const std::string& name)
{
    return std::string(TAVRIN_SOURCE_DIR) + "/tests/elf/fixtures/" + name;
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string RunCommand(const std::string& command, int* exitStatus)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        output.append(chunk, n);
    const int status = pclose(pipe);
    if (exitStatus)
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

std::vector<ReadelfSymbol> ReadelfSymtab(const std::string& path)
{
    std::vector<ReadelfSymbol> symbols;
    std::istringstream lines(RunCommand("readelf -W --syms '" + path + "'"));
    std::string line;
    bool inSymtab = false;
    while (std::getline(lines, line)) {
        // Each table starts with its own title line, so this switches collection on for .symtab
        // and off again for others such as .dynsym.
        if (line.rfind("Symbol table '", 0) == 0) {
            inSymtab = line.find("'.symtab'") != std::string::npos;
            continue;
        }
        if (!inSymtab)
            continue;
        // "   Num:    Value  Size Type    Bind   Vis      Ndx Name"
        std::istringstream fields(line);
        std::string num, value, size, type, bind, vis, ndx;
        // The column heading "Num:" also ends in a colon; the digit test is what rejects it.
        if (!(fields >> num >> value >> size >> type >> bind >> vis >> ndx) || num.back() != ':' || !isdigit(static_cast<unsigned char>(num[0])))
            continue;
        std::string name;
        // The rest of the line is taken whole, so an empty name still gives an entry and a name
        // with spaces stays in one piece.
        std::getline(fields, name);
        if (!name.empty() && name[0] == ' ')
            name.erase(0, 1);
        // Values are hexadecimal without a prefix; base 0 for the size accepts both decimal and
        // 0x-prefixed text.
        symbols.push_back({static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 16)),
                           static_cast<uint32_t>(std::strtoul(size.c_str(), nullptr, 0)), name});
    }
    return symbols;
}

ReadResult ReadImageBytes(const std::vector<uint8_t>& bytes, bool traced)
{
    ReadResult result{};
    auto exact = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    ElfImage elf;
    elf.base = bytes.empty() ? nullptr : exact.get();
    elf.fileSize = static_cast<uint32_t>(bytes.size());
    elf.symbolSink = &RecordSymbol;
    t_deliveries = &result.deliveries;
    if (traced)
        SetDebugTraceSink(&RecordLine, &result.trace);
    result.status = ReadElfImage(&elf);
    SetDebugTraceSink(nullptr, nullptr);
    t_deliveries = nullptr;
    elf.base = nullptr;  // not a mapping: nothing for the destructor to release
    return result;
}

uint32_t Elf32Edit::U32(size_t at) const
{
    // Checking the last byte first makes at() throw for a field that is only partly inside the
    // vector, before the raw pointer is used.
    const uint8_t* p = &bytes.at(at + 3) - 3;
    if (BigEndian())
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

uint16_t Elf32Edit::U16(size_t at) const
{
    const uint8_t* p = &bytes.at(at + 1) - 1;
    return BigEndian() ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

void Elf32Edit::Set32(size_t at, uint32_t v)
{
    uint8_t* p = &bytes.at(at + 3) - 3;
    // For v = 0x11223344, i = 0 stores 0x44 at p[3] in a big-endian file and at p[0] in a
    // little-endian one.
    for (int i = 0; i < 4; ++i)
        p[BigEndian() ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

void Elf32Edit::Set16(size_t at, uint16_t v)
{
    uint8_t* p = &bytes.at(at + 1) - 1;
    p[BigEndian() ? 1 : 0] = static_cast<uint8_t>(v);
    p[BigEndian() ? 0 : 1] = static_cast<uint8_t>(v >> 8);
}

uint32_t Elf32Edit::FirstOfType(uint32_t type) const
{
    for (uint32_t i = 0; i < SectionCount(); ++i)
        if (U32(Section(i) + 4) == type)
            return i;
    return UINT32_MAX;
}

Elf32Edit EditFixture(const std::string& name)
{
    return {ReadBytes(FixturePath(name))};
}
