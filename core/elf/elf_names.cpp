/*
 * Turns the numeric codes of an ELF file's headers, sections, segments and symbols into display
 * texts. The functions are independent lookups, by switch or by table, that share no state and can
 * be called in any order. They hand out pointers to string literals, which stay valid for the
 * whole run and must not be freed. A code without an entry gets a fallback text rather than
 * nullptr, so a caller such as ExtractSymbols can pass the result straight to a %s format.
 */
#include "elf/elf_names.h"

#include <iterator>

// Both texts come back together by value: type 2 gives "EXEC" and "Executable file". Values above
// 4 get "Unknown" in both fields.
ElfTypeNames ElfTypeName(uint16_t type)
{
    switch (type) {
    case 0: return {"NONE", "None"};
    case 1: return {"REL", "Relocatable File"};
    case 2: return {"EXEC", "Executable file"};
    case 3: return {"DYN", "Shared object file"};
    case 4: return {"CORE", "Core file"};
    default: return {"Unknown", "Unknown"};
    }
}

const char* ElfMachineName(uint16_t machine)
{
    // Indexed by e_machine; nullptr marks a code without a text.
    static const char* const kNames[] = {
        "No machine", "AT&T WE 32100", "SUN SPARC", "Intel 80386", "Motorola m68k family",
        "Motorola m88k family", nullptr, "Intel 80860", "MIPS R3000 big-endian", "IBM System/370",
        "MIPS R3000 little-endian", nullptr, nullptr, nullptr, nullptr,
        "HPPA", nullptr, "Fujitsu VPP500", "Sun's v8plus", "Intel 80960",
        "PowerPC", "PowerPC 64-bit", "IBM S390", nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, "NEC V800 series", "Fujitsu FR20", "TRW RH-32", "Motorola RCE",
        "ARM", "Digital Alpha", "Hitachi SH", "SPARC v9 64-bit", "Siemens Tricore",
        "Argonaut RISC Core", "Hitachi H8/300", "Hitachi H8/300H", "Hitachi H8S", "Hitachi H8/500",
        "Intel Merced", "Stanford MIPS-X", "Motorola Coldfire", "Motorola M68HC12",
        "Fujitsu MMA Multimedia Accelerator", "Siemens PCP", "Sony nCPU embeeded RISC",
        "Denso NDR1 microprocessor", "Motorola Start*Core processor", "Toyota ME16 processor",
        "STMicroelectronic ST100 processor", "Advanced Logic Corp. Tinyj emb.fam", "AMD x86-64 architecture",
        "Sony DSP Processor", nullptr, nullptr, "Siemens FX66 microcontroller",
        "STMicroelectronics ST9+ 8/16 mc", "STmicroelectronics ST7 8 bit mc",
        "Motorola MC68HC16 microcontroller", "Motorola MC68HC11 microcontroller",
        "Motorola MC68HC08 microcontroller", "Motorola MC68HC05 microcontroller", "Silicon Graphics SVx",
        "STMicroelectronics ST19 8 bit mc", "Digital VAX", "Axis Communications 32-bit embedded processor",
        "Infineon Technologies 32-bit embedded processor", "Element 14 64-bit DSP Processor",
        "LSI Logic 16-bit DSP Processor", "Educational 64-bit processor",
        "Harvard University machine-independent object files", "SiTera Prism", "Atmel AVR 8-bit microcontroller",
        "Fujitsu FR30", "Mitsubishi D10V", "Mitsubishi D30V", "NEC v850", "Mitsubishi M32R",
        "Matsushita MN10300", "Matsushita MN10200", "picoJava",
    };
    // The position in the list is the code, so a dropped or doubled entry would shift the text of
    // every later code. The count catches that at build time, but not two swapped entries.
    static_assert(std::size(kNames) == 92, "one entry per code 0..91");
    // The range test comes first so that the table is not read past its end. Code 6 is in range
    // but holds nullptr, and code 92 is out of range; both reach the fallback.
    if (machine < std::size(kNames) && kNames[machine])
        return kNames[machine];
    return "unknown";
}

// IsValidElf accepts class 1 alone, so an image that ReadElfImage goes on to read has the text
// "ELF32".
const char* ElfClassName(uint8_t elfClass)
{
    switch (elfClass) {
    case 0: return "Invalid class";
    case 1: return "ELF32";
    case 2: return "ELF64";
    default: return "Unknown";
    }
}

// The text describes the byte as stored, not how the file is read: ReadElfImage treats every value
// but 2 as little-endian, even one shown here as invalid or unknown.
const char* ElfDataName(uint8_t data)
{
    switch (data) {
    case 0: return "Invalid data encoding";
    case 1: return "2's complement, little endian";
    case 2: return "2's complement, big endian";
    default: return "Unknown";
    }
}

const char* ElfOsAbiName(uint8_t osAbi)
{
    switch (osAbi) {
    case 0: return "UNIX - System V";
    case 1: return "UNIX - HP-UX";
    case 2: return "UNIX - NetBSD";
    case 3: return "UNIX - Linux";
    case 4: return "GNU/Hurd";
    case 6: return "UNIX - Solaris";
    case 7: return "UNIX - AIX";
    case 8: return "UNIX - IRIX";
    case 9: return "UNIX - FreeBSD";
    case 10: return "UNIX - TRU64";
    case 11: return "Novell - Modesto";
    case 12: return "UNIX - OpenBSD";
    case 97: return "ARM";
    case 255: return "Standalone App";
    default: return "Unknown";
    }
}

const char* SectionTypeName(uint32_t type)
{
    static const char* const kNames[] = {
        "NULL section!",
        "SHT_PROGBITS",
        "SHT_SYMTAB, this section hold a symbol table",
        "SHT_STRTAB, this section hold a string table",
        "SHT_RELA",
        "SHT_HASH, this section hold a symbol hash table",
        "SHT_DYNAMIC",
        "SHT_NOTE",
        "SHT_NOBITS",
        "SHT_REL",
        "SHT_SHLIB",
        "SHT_DYNSYM",
    };
    // The table covers types 0 to 11. The comparison is unsigned, so 12 and 0x70000000 alike end
    // up as "system reserved".
    return type < std::size(kNames) ? kNames[type] : "system reserved";
}

// The two processor-specific values are matched exactly; one between them, such as 0x70000001,
// gets "PT_BOGUS".
const char* SegmentTypeName(uint32_t type)
{
    switch (type) {
    case 0: return "PT_NULL";
    case 1: return "PT_LOAD, loadable segment";
    case 2: return "PT_DYNAMIC";
    case 3: return "PT_INTERP";
    case 4: return "PT_NOTE";
    case 5: return "PT_SHLIB";
    case 6: return "PT_PHDR";
    case 0x70000000: return "PT_LOPROC/REGINFO";
    case 0x7FFFFFFF: return "PT_HIPROC";
    default: return "PT_BOGUS";
    }
}

// The binding is the high half of st_info: 0x12 in section 5 gives 1, "STB_GLOBAL", while the same
// byte with section 0 or 0xFFF2 gives an empty text. Weak and local symbols keep their text
// whatever the section.
const char* SymbolBindingName(uint8_t info, uint16_t sectionIndex)
{
    switch (info >> 4) {
    case 0: return "STB_LOCAL";
    case 1: return sectionIndex == 0 || sectionIndex == 0xFFF2 ? "" : "STB_GLOBAL";
    case 2: return "STB_WEAK";
    default: return "";
    }
}

const char* SymbolTypeName(uint8_t info)
{
    switch (info & 0xF) {
    case 1: return "STT_OBJECT";
    case 2: return "STT_FUNC";
    case 3: return "STT_SECTION";
    case 4: return "STT_FILE";
    default: return "";
    }
}
