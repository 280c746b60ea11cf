/*
 * Loads ELF images into the debug index and, separately, reads the same images by hand. LoadBytes
 * ties a private copy of the file, the index over it and the collected warnings into one object,
 * and LoadFixture goes through it. SectionOfFile and BytesAtAddress walk the ELF32 section headers
 * themselves, in either byte order, so tests can compare the index with an answer that does not
 * come from it. Bad offsets in those headers give 0 or false, not an exception.
 */
#include "debuginfo_support.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

const std::vector<std::string>& DebugFixtures()
{
    // Tests look for the "clang" prefix and the "_be_" part of these names, so a new fixture has
    // to follow the same pattern.
    static const std::vector<std::string> names = {"gcc_dwarf2.elf", "gcc_dwarf3.elf", "gcc_dwarf4.elf", "gcc_dwarf5.elf",
                                                   "gcc_be_dwarf4.elf", "gcc_be_dwarf5.elf", "clang_dwarf5.elf"};
    return names;
}

std::string DebugFixturePath(const std::string& name)
{
    return std::string(TAVRIN_SOURCE_DIR) + "/tests/debuginfo/fixtures/" + name;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, not an error, so a missing fixture first
    // shows up as a failed load.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ShellOutput(const std::string& command, int* exitStatus)
{
    std::string out;
    // When the pipe cannot be opened, the output is empty and exitStatus is left untouched.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    // A command ended by a signal has no exit code and is reported as -1.
    if (exitStatus)
        *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::unique_ptr<LoadedInfo> LoadBytes(const std::vector<uint8_t>& bytes)
{
    auto loaded = std::make_unique<LoadedInfo>();
    loaded->bytes = bytes;
    loaded->bytes.shrink_to_fit();
    // The sink holds a plain pointer to the heap object, which stays valid when the unique_ptr is
    // returned to the caller. It must be set before Load, or the warnings raised there would be
    // lost.
    LoadedInfo* target = loaded.get();
    loaded->info->SetWarningSink([target](const DebugWarning& w) { target->warnings.push_back(w); });
    loaded->status = loaded->info->Load(loaded->bytes.data(), loaded->bytes.size());
    return loaded;
}

std::unique_ptr<LoadedInfo> LoadFixture(const std::string& name)
{
    return LoadBytes(ReadFileBytes(DebugFixturePath(name)));
}

namespace {

uint32_t FileU32(const std::vector<uint8_t>& f, size_t at, bool big)
{
    // A read past the end gives 0, which callers cannot tell from a stored zero.
    if (at + 4 > f.size())
        return 0;
    return big ? uint32_t{f[at]} << 24 | uint32_t{f[at + 1]} << 16 | uint32_t{f[at + 2]} << 8 | f[at + 3]
               : uint32_t{f[at + 3]} << 24 | uint32_t{f[at + 2]} << 16 | uint32_t{f[at + 1]} << 8 | f[at];
}

uint32_t FileU16(const std::vector<uint8_t>& f, size_t at, bool big)
{
    if (at + 2 > f.size())
        return 0;
    return big ? uint32_t{f[at]} << 8 | f[at + 1] : uint32_t{f[at + 1]} << 8 | f[at];
}

}  // namespace

bool BytesAtAddress(const std::vector<uint8_t>& file, uint32_t address, uint32_t size, std::vector<uint8_t>* out)
{
    if (file.size() < 52)
        return false;
    // Byte 5 of the ELF header gives the byte order, 2 meaning big-endian. The section header
    // table's offset is at 32 and its entry count at 48.
    const bool big = file[5] == 2;
    const uint32_t shoff = FileU32(file, 32, big);
    const uint32_t count = FileU16(file, 48, big);
    out->clear();
    for (uint32_t i = 0; i < count; ++i) {
        const size_t h = shoff + size_t{i} * 40;
        const uint32_t type = FileU32(file, h + 4, big), flags = FileU32(file, h + 8, big);
        const uint32_t addr = FileU32(file, h + 12, big), offset = FileU32(file, h + 16, big);
        const uint32_t length = FileU32(file, h + 20, big);
        // Type 8 (SHT_NOBITS) takes up no space in the file, and flag 2 (SHF_ALLOC) marks sections
        // loaded into memory. The end is computed in 64 bits, since address + size could wrap
        // around in 32. The whole range must lie in one section.
        if (type == 8 || !(flags & 2) || address < addr || uint64_t{address} + size > uint64_t{addr} + length)
            continue;
        const size_t from = offset + (address - addr);
        if (from + size > file.size())
            return false;
        out->assign(file.begin() + static_cast<long>(from), file.begin() + static_cast<long>(from + size));
        return true;
    }
    return false;
}

bool SectionOfFile(const std::vector<uint8_t>& file, const std::string& name, uint32_t* offset, uint32_t* size,
                   uint32_t* headerOffset)
{
    if (file.size() < 52)
        return false;
    const bool big = file[5] == 2;
    const uint32_t shoff = FileU32(file, 32, big);
    const uint32_t count = FileU16(file, 48, big);
    // The header field at 50 is the index of the section that holds the section names, and byte 16
    // of that section's header is its file offset.
    const uint32_t names = FileU32(file, shoff + FileU16(file, 50, big) * 40 + 16, big);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t h = shoff + size_t{i} * 40;
        const size_t at = names + FileU32(file, h, big);
        if (at >= file.size())
            continue;
        const char* p = reinterpret_cast<const char*>(file.data() + at);
        // strnlen stops at the end of the file when a name has no terminating NUL.
        const std::string n(p, strnlen(p, file.size() - at));
        if (n != name)
            continue;
        *offset = FileU32(file, h + 16, big);
        *size = FileU32(file, h + 20, big);
        if (headerOffset)
            *headerOffset = static_cast<uint32_t>(h);
        return true;
    }
    return false;
}
