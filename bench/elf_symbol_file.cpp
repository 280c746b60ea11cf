/*
 * Builds a little-endian ELF32 image for ARM in memory and writes it out in one go. WriteSymbolElf
 * makes the string table first, because the offsets of what follows depend on its size, then fills
 * the header, symbols and section headers into a zeroed buffer, so that fields it skips read as 0.
 * One seeded generator makes every random choice, so adding or moving a draw changes the names and
 * sizes drawn after it. SymbolElfFile puts a cache by file name in front, with a fixed seed.
 */
#include "elf_symbol_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Stores the low byte first whatever the host's byte order. The buffer must already reach past the
// field, as nothing here grows it or checks the range.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Same rules as Put16: 0x20000004 is stored as 04 00 00 20.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Pieces of firmware names: module prefixes, the words of their parts, and
// the namespaces, classes and methods of C++ code.
const char* const kModules[] = {"drv_", "hal_", "app_", "os_", "net_", "fs_", "usb_", "bsp_", "lwip_", "g_"};
const char* const kWords[] = {
    "uart", "spi", "i2c", "gpio", "dma", "timer", "adc", "can", "rx", "tx", "buffer", "state", "config", "init",
    "handler", "irq", "queue", "mutex", "task", "stack", "cache", "frame", "block", "sector", "flash", "crc",
    "count", "index", "head", "tail", "len", "ctrl", "status", "flags", "error", "retry", "pool", "entry",
    "table", "desc", "pkt", "addr", "port", "pin", "mode", "level", "event", "signal", "timeout", "tick"};
// These carry their length prefix already and are copied as they are; classes and methods get
// theirs from AppendLengthPrefixed.
const char* const kNamespaces[] = {"2fs", "3net", "3drv", "2os", "3app", "3usb", "4lwip", "3hal"};
const char* const kClasses[] = {"CacheFrame", "BlockDevice", "SocketBuffer", "UartDriver", "TaskScheduler",
                                "FlashSector", "EventQueue", "PacketPool", "TimerWheel", "ConfigStore",
                                "DmaChannel", "MutexGuard"};
const char* const kMethods[] = {"InvalidateAll", "Flush", "Read", "Write", "Init", "Reset", "HandleIrq",
                                "Enqueue", "Dequeue", "Lookup", "Insert", "Remove", "OnTimeout", "Commit",
                                "instance", "buffer_", "state_", "count_"};
const char* const kSuffixes[] = {"Ev", "Ej", "Ei", "EPKc", "EPvj", "ERKS0_", "Ehh", "Ev.part.0", "E", "Ejj"};

// Taking the array by reference lets N follow the list, so entries can be added without touching a
// count.
template <size_t N>
const char* Pick(std::mt19937& random, const char* const (&list)[N])
{
    return list[random() % N];
}

// "CacheFrame" has 10 letters and becomes "10CacheFrame".
void AppendLengthPrefixed(std::vector<char>& out, const char* name)
{
    const std::string length = std::to_string(std::strlen(name));
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), name, name + std::strlen(name));
}

// One firmware name of 10 to 60 characters, appended to out.
void AppendFirmwareName(std::mt19937& random, std::vector<char>& out)
{
    const size_t start = out.size();
    // Draws of 0, 1 and 2 out of 5 give a C name, so about 60% are C names and the rest mangled
    // C++.
    if (random() % 5 < 3) {
        const char* module = Pick(random, kModules);
        out.insert(out.end(), module, module + std::strlen(module));
        // Two to five words, each followed by '_', so the number after the loop closes the name,
        // as in drv_uart_rx_3.
        for (int parts = 2 + static_cast<int>(random() % 4); parts > 0; --parts) {
            const char* word = Pick(random, kWords);
            out.insert(out.end(), word, word + std::strlen(word));
            out.push_back('_');
        }
        const std::string number = std::to_string(random() % 64);
        out.insert(out.end(), number.begin(), number.end());
    } else {
        const char prefix[] = "_ZN";
        out.insert(out.end(), prefix, prefix + 3);
        const char* space = Pick(random, kNamespaces);
        out.insert(out.end(), space, space + std::strlen(space));
        AppendLengthPrefixed(out, Pick(random, kClasses));
        if (random() % 3 == 0)
            AppendLengthPrefixed(out, Pick(random, kClasses));
        // A copy, so that the number is part of the name before its length is counted: "Read" with
        // 7 becomes "5Read7".
        std::string method = Pick(random, kMethods);
        if (random() % 2)
            method += std::to_string(random() % 40);
        AppendLengthPrefixed(out, method.c_str());
        const char* suffix = Pick(random, kSuffixes);
        out.insert(out.end(), suffix, suffix + std::strlen(suffix));
    }
    // Short picks need this: "g_rx_tx_5" has 9 characters and gets one more letter.
    while (out.size() - start < 10)
        out.push_back(static_cast<char>('a' + random() % 26));
    // The cut can take off the end of a long mangled name. The terminator is the caller's to add,
    // so it is not lost here.
    if (out.size() - start > 60)
        out.resize(start + 60);
}

}  // namespace

uint64_t WriteSymbolElf(const std::string& path, uint32_t count, uint32_t seed, SymbolNames names)
{
    std::mt19937 random(seed);
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789";

    // String table: "\0" then every name; about one name in twenty repeats an
    // earlier one (in a fresh copy, as separate object files would give).
    std::vector<char> strtab(1, '\0');
    std::vector<uint32_t> nameOffsets;
    nameOffsets.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // The first name has nothing to repeat, and the test also keeps random() % i from dividing
        // by zero.
        if (i > 0 && random() % 20 == 0) {
            const uint32_t earlier = nameOffsets[random() % i];
            const size_t length = std::strlen(&strtab[earlier]);
            nameOffsets.push_back(static_cast<uint32_t>(strtab.size()));
            // Copies by index, with the length measured beforehand, because push_back may move the
            // table and leave a pointer into it dangling.
            for (size_t k = 0; k < length; ++k)
                strtab.push_back(strtab[earlier + k]);
        } else if (names == SymbolNames::Firmware) {
            nameOffsets.push_back(static_cast<uint32_t>(strtab.size()));
            AppendFirmwareName(random, strtab);
        } else {
            nameOffsets.push_back(static_cast<uint32_t>(strtab.size()));
            // Indexes 0 to 52 are the letters and '_'; the digits after them can follow from the
            // second character on. With 5 to 24 more characters a name has 6 to 25.
            strtab.push_back(kChars[random() % 53]);  // a letter or '_' first
            for (int n = 5 + static_cast<int>(random() % 20); n > 0; --n)
                strtab.push_back(kChars[random() % 63]);
        }
        strtab.push_back('\0');
    }
    const char shstrtab[] = "\0.symtab\0.strtab\0.shstrtab";

    // The symbol table follows the 52-byte ELF header directly. It has one entry more than count,
    // since ELF reserves symbol 0: 1000 symbols take 1001 * 16 = 16016 bytes, which puts the
    // string table at 16068.
    const size_t symtabOffset = 52;
    const size_t symtabSize = (size_t{count} + 1) * 16;
    const size_t strtabOffset = symtabOffset + symtabSize;
    const size_t shstrtabOffset = strtabOffset + strtab.size();
    // Rounds up to a multiple of 4 for the section headers: 101 becomes 104, and 104 stays.
    const size_t shoff = (shstrtabOffset + sizeof shstrtab + 3) & ~size_t{3};
    std::vector<uint8_t> out(shoff + 4 * 40, 0);

    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(out.data(), ident, sizeof ident);
    Put16(out, 16, 2);   // ET_EXEC
    Put16(out, 18, 40);  // EM_ARM
    Put32(out, 20, 1);
    // From here on the header describes the section table: its offset, then the header and entry
    // sizes, 4 entries, and entry 3 for the section names. The program header fields stay 0, as
    // the file has no segments.
    Put32(out, 32, static_cast<uint32_t>(shoff));
    Put16(out, 40, 52);
    Put16(out, 46, 40);
    Put16(out, 48, 4);
    Put16(out, 50, 3);

    for (uint32_t i = 0; i < count; ++i) {
        // Skips the reserved symbol 0, which stays all zero.
        const size_t at = symtabOffset + (size_t{i} + 1) * 16;
        Put32(out, at, nameOffsets[i]);
        // Addresses are 4 apart while sizes run from 1 to 256, so the ranges of neighbouring
        // symbols may overlap.
        Put32(out, at + 4, 0x20000000u + i * 4);
        Put32(out, at + 8, 1 + random() % 256);
        out[at + 12] = 0x11;           // STB_GLOBAL, STT_OBJECT
        Put16(out, at + 14, 0xFFF1);  // SHN_ABS
    }
    std::memcpy(out.data() + strtabOffset, strtab.data(), strtab.size());
    std::memcpy(out.data() + shstrtabOffset, shstrtab, sizeof shstrtab);

    // Fills one 40-byte section header. name is an offset into shstrtab: 1, 9 and 17 are where its
    // three names start. Header 0 is left zero, as ELF wants it.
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
    // Link 2 names the string table's section. Info 1 is the index of the first symbol that is not
    // local, and all but the reserved one are global.
    section(1, 1, 2, symtabOffset, symtabSize, 2, 1, 16);
    section(2, 9, 3, strtabOffset, strtab.size(), 0, 0, 0);
    section(3, 17, 3, shstrtabOffset, sizeof shstrtab, 0, 0, 0);

    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose comes first in the condition so that the file is closed after a short write too, and
    // because buffered data can still fail to reach the disk there.
    return std::fclose(f) == 0 && ok ? out.size() : 0;
}

std::string SymbolElfFile(const std::string& directory, uint32_t count, SymbolNames names)
{
    // An existing file that is not empty is returned by name alone, without a look inside, so a
    // change to what is generated needs a new name.
    const std::string path = directory + "/symbols_" + (names == SymbolNames::Firmware ? "firmware_" : "random_") +
                             std::to_string(count) + "_v2.elf";
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    return WriteSymbolElf(path, count, 12345, names) != 0 ? path : std::string();
}
