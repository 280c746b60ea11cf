// The ELF file being loaded: one read-only byte image of the whole file, and
// the reader that validates it, traces its structures and hands every sized
// symbol of its first symbol table to a SymbolSink.
//
// One load: OpenElfFile, install a sink, ReadElfImage, CloseElfFile.
// Every offset, count and string in the file is untrusted; nothing outside
// the fileSize bytes from base is ever read.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives one sized symbol. The name points into the image (or into a
// scratch copy when the name runs to the end of the file without a NUL) and
// is valid only during the call; a sink that keeps it copies it.
using SymbolSink = void (*)(const char* name, uint32_t value, uint32_t size);

struct ElfImage {
    const uint8_t* base = nullptr;   // the file's bytes as mapped; none when no file is mapped
    int fileHandle = -1;             // the open file descriptor
    uint32_t fileSize = 0;           // low 32 bits of the file's size: the image's length
    size_t mappingHandle = 0;        // length passed to mmap, needed by munmap; 0 when none
    void* mappedView = nullptr;      // the mapping as mmap returned it; none when not mapped
    SymbolSink symbolSink = nullptr; // receives each sized symbol; none until installed

    // Reader state of the current ReadElfImage; cleared when a read starts.
    const uint8_t* image = nullptr;         // the ELF header the reader works on
    const uint8_t* sectionNames = nullptr;  // section-name string table; none when absent
    const uint8_t* symbolNames = nullptr;   // string table linked to the symbol table; none when absent
    uint32_t abbrevOffset = 0;              // file offset of .debug_abbrev, 0 when none
    uint32_t abbrevSize = 0;                // its size, 0 when none
    const uint8_t* dynStrings = nullptr;    // DT_STRTAB as a file position; none when absent
    const uint8_t* relTable = nullptr;      // DT_REL as a file position; none when absent
    uint32_t relTableSize = 0;              // DT_RELSZ
    uint32_t relEntrySize = 0;              // DT_RELENT
    bool bigEndian = false;                 // EI_DATA is 2: every field is read big-endian

    // The pointer fields above are only ever set to positions inside the
    // image (from image up to image + fileSize); a position the file names
    // outside it is stored as none.

    ElfImage() = default;
    ElfImage(const ElfImage&) = delete;
    ElfImage& operator=(const ElfImage&) = delete;
    ~ElfImage();  // releases a mapping still held, as CloseElfFile does
};

// Maps the whole file read-only into base/fileSize. A mapping still held is
// released first. Returns 0, or -1 when the file cannot be opened, is empty
// or cannot be mapped (then nothing is held).
int OpenElfFile(ElfImage* elf, const char* path);

// Releases the mapping and the file; base, mappedView, mappingHandle and
// fileHandle go back to none. Safe on a record that holds nothing.
void CloseElfFile(ElfImage* elf);

// True for at least 52 bytes starting 7F 'E' 'L' 'F' with EI_CLASS 1 (32-bit)
// and EI_VERSION 1. Nothing else is looked at.
bool IsValidElf(const uint8_t* bytes, uint32_t length);

// Reads the image at base: traces its structures (see debug_trace.h) and
// delivers every symbol of the first SHT_SYMTAB section whose size is not 0
// to symbolSink, in table order. Returns 0 when the image was read, -1 when
// there is no image or IsValidElf refuses it.
int ReadElfImage(ElfImage* elf);

// The step of ReadElfImage that walks one symbol table (a 40-byte section
// header inside the image, or nullptr for none) and feeds the sink.
// Requires: image, fileSize and bigEndian set for the current read.
void ExtractSymbols(ElfImage* elf, const uint8_t* symbolTableHeader);
