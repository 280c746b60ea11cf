// The one checked accessor for reads of an ELF image. Every offset is a
// 64-bit value (file offsets and counts are 32-bit, so sums of a few of them
// cannot overflow), checked against the image's length before any pointer is
// formed. Fields are read with the file's byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "elf/elf_image.h"
#include "elf/elf_warnings.h"

struct ElfBytes {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    bool bigEndian = false;

    // True when length bytes from offset lie wholly inside the image.
    bool Contains(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }

    // Fields outside the image read as 0; callers that must tell the
    // difference check Contains first.
    uint8_t U8(uint64_t offset) const { return Contains(offset, 1) ? data[offset] : 0; }
    uint16_t U16(uint64_t offset) const
    {
        if (!Contains(offset, 2))
            return 0;
        const uint8_t* p = data + offset;
        return bigEndian ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
    }
    uint32_t U32(uint64_t offset) const
    {
        if (!Contains(offset, 4))
            return 0;
        const uint8_t* p = data + offset;
        if (bigEndian)
            return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
        return uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }

    // A position inside the image (the end included), or nullptr.
    const uint8_t* At(uint64_t offset) const { return offset <= size ? data + offset : nullptr; }
    // Requires: p came from At() on this image.
    uint64_t OffsetOf(const uint8_t* p) const { return static_cast<uint64_t>(p - data); }

    // Where a name was found, for the callers that warn about damage.
    enum class StringFit { Inside, PastEnd, Unterminated };

    // The NUL-terminated name at offset: a pointer into the image when its
    // NUL lies inside; otherwise the bytes up to the end of the image copied
    // into scratch (a name ends at its NUL or at the end of the file), or ""
    // for an offset past the end. fit, when given, says which.
    const char* StringAt(uint64_t offset, std::string& scratch, StringFit* fit = nullptr) const
    {
        if (offset >= size) {
            if (fit)
                *fit = StringFit::PastEnd;
            return "";
        }
        const void* nul = std::memchr(data + offset, 0, size - offset);
        if (fit)
            *fit = nul ? StringFit::Inside : StringFit::Unterminated;
        if (nul)
            return reinterpret_cast<const char*>(data + offset);
        scratch.assign(reinterpret_cast<const char*>(data + offset), size - offset);
        return scratch.c_str();
    }
};

// Counts names that the file cuts short, for one warning per kind after a
// table walk instead of one per entry.
struct NameDamage {
    uint32_t pastEnd = 0, unterminated = 0;
    uint64_t firstPastEnd = 0, firstUnterminated = 0;

    void Note(ElfBytes::StringFit fit, uint64_t offset)
    {
        if (fit == ElfBytes::StringFit::PastEnd && pastEnd++ == 0)
            firstPastEnd = offset;
        if (fit == ElfBytes::StringFit::Unterminated && unterminated++ == 0)
            firstUnterminated = offset;
    }
    void Report(const char* what) const
    {
        if (pastEnd)
            ElfWarning(firstPastEnd, "%s: %u start past the end of the file and read as empty", what, pastEnd);
        if (unterminated)
            ElfWarning(firstUnterminated, "%s: %u cut short by the end of the file (no NUL)", what, unterminated);
    }
};

inline ElfBytes BytesOf(const ElfImage* elf)
{
    return ElfBytes{elf->image, elf->image ? elf->fileSize : 0u, elf->bigEndian};
}

// Layout of the ELF32 structures the reader and the dump use.
namespace elf32 {
constexpr uint32_t EHDR_SIZE = 52;
constexpr uint32_t E_TYPE = 16, E_MACHINE = 18, E_PHOFF = 28, E_SHOFF = 32, E_PHNUM = 44, E_SHENTSIZE = 46,
                   E_SHNUM = 48, E_SHSTRNDX = 50;

constexpr uint32_t SHDR_SIZE = 40;
constexpr uint32_t SH_NAME = 0, SH_TYPE = 4, SH_FLAGS = 8, SH_ADDR = 12, SH_OFFSET = 16, SH_SIZE = 20, SH_LINK = 24,
                   SH_INFO = 28, SH_ADDRALIGN = 32, SH_ENTSIZE = 36;

constexpr uint32_t PHDR_SIZE = 32;
constexpr uint32_t P_TYPE = 0, P_OFFSET = 4, P_VADDR = 8, P_PADDR = 12, P_FILESZ = 16, P_MEMSZ = 20, P_FLAGS = 24,
                   P_ALIGN = 28;

constexpr uint32_t SYM_SIZE = 16;
constexpr uint32_t ST_NAME = 0, ST_VALUE = 4, ST_SIZE = 8, ST_INFO = 12, ST_OTHER = 13, ST_SHNDX = 14;

constexpr uint32_t DYN_SIZE = 8;
constexpr uint32_t REL_STEP = 8;

constexpr uint32_t SHT_SYMTAB = 2, SHT_STRTAB = 3, SHT_DYNAMIC = 6;
constexpr uint32_t PT_LOAD = 1, PT_DYNAMIC = 2, PT_INTERP = 3;
constexpr uint32_t DT_NULL = 0, DT_NEEDED = 1, DT_STRTAB = 5, DT_REL = 17, DT_RELSZ = 18, DT_RELENT = 19;
constexpr uint16_t SHN_UNDEF = 0, SHN_ABS = 0xFFF1, SHN_COMMON = 0xFFF2;
}  // namespace elf32

// Offset of section header i, and of program header i (64-bit, no overflow).
// Header tables are walked only as far as whole headers lie inside the
// image; ReadElfImage warns once about a table that runs past the end.
inline uint64_t SectionHeaderOffset(const ElfBytes& b, uint64_t i)
{
    return uint64_t{b.U32(elf32::E_SHOFF)} + i * elf32::SHDR_SIZE;
}
inline uint64_t ProgramHeaderOffset(const ElfBytes& b, uint64_t i)
{
    return uint64_t{b.U32(elf32::E_PHOFF)} + i * elf32::PHDR_SIZE;
}
