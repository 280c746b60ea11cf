#include "elf_symbol_file.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint64_t WriteSymbolElf(const std::string& path, uint32_t count, uint32_t seed)
{
    std::mt19937 random(seed);
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";

    // String table: "\0" then every name; about one name in twenty repeats an
    // earlier one (in a fresh copy, as separate object files would give).
    std::vector<char> strtab(1, '\0');
    std::vector<uint32_t> nameOffsets;
    nameOffsets.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (i > 0 && random() % 20 == 0) {
            const uint32_t earlier = nameOffsets[random() % i];
            const size_t length = std::strlen(&strtab[earlier]);
            nameOffsets.push_back(static_cast<uint32_t>(strtab.size()));
            for (size_t k = 0; k < length; ++k)
                strtab.push_back(strtab[earlier + k]);
        } else {
            nameOffsets.push_back(static_cast<uint32_t>(strtab.size()));
            strtab.push_back(kChars[random() % 53]);  // a letter or '_' first
            for (int n = 5 + static_cast<int>(random() % 20); n > 0; --n)
                strtab.push_back(kChars[random() % 63]);
        }
        strtab.push_back('\0');
    }
    const char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab";

    const size_t symtabOffset = 52;
    const size_t symtabSize = (size_t{count} + 1) * 16;
    const size_t strtabOffset = symtabOffset + symtabSize;
    const size_t shstrtabOffset = strtabOffset + strtab.size();
    const size_t shoff = (shstrtabOffset + sizeof shstrtab + 3) & ~size_t{3};
    std::vector<uint8_t> out(shoff + 4 * 40, 0);

    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(out.data(), ident, sizeof ident);
    Put16(out, 16, 2);   // ET_EXEC
    Put16(out, 18, 40);  // EM_ARM
    Put32(out, 20, 1);
    Put32(out, 32, static_cast<uint32_t>(shoff));
    Put16(out, 40, 52);
    Put16(out, 46, 40);
    Put16(out, 48, 4);
    Put16(out, 50, 3);

    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = symtabOffset + (size_t{i} + 1) * 16;
        Put32(out, at, nameOffsets[i]);
        Put32(out, at + 4, 0x20000000u + i * 4);
        Put32(out, at + 8, 1 + random() % 256);
        out[at + 12] = 0x11;           // STB_GLOBAL, STT_OBJECT
        Put16(out, at + 14, 0xFFF1);  // SHN_ABS
    }
    std::memcpy(out.data() + strtabOffset, strtab.data(), strtab.size());
    std::memcpy(out.data() + shstrtabOffset, shstrtab, sizeof shstrtab);

    auto section = [&](int index, uint32_t name, uint32_t type, size_t offset, size_t size, uint32_t link,
                       uint32_t info, uint32_t entsize) {
        const size_t at = shoff + static_cast<size_t>(index) * 40;
        Put32(out, at, name);
        Put32(out, at + 4, type);
        Put32(out, at + 16, static_cast<uint32_t>(offset));
        Put32(out, at + 20, static_cast<uint32_t>(size));
        Put32(out, at + 24, link);
        Put32(out, at + 28, info);
        Put32(out, at + 32, 1);
        Put32(out, at + 36, entsize);
    };
    section(1, 1, 2, symtabOffset, symtabSize, 2, 1, 16);
    section(2, 9, 3, strtabOffset, strtab.size(), 0, 0, 0);
    section(3, 17, 3, shstrtabOffset, sizeof shstrtab, 0, 0, 0);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok ? out.size() : 0;
}
