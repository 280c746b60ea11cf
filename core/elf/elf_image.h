// The ELF file being loaded: one private in-memory copy of the whole file, and
// the reader that validates it, traces its structures and hands every sized
// symbol of its first symbol table to a SymbolSink.
//
// One load: OpenElfFile, install a sink, ReadElfImage, CloseElfFile.
// Every offset, count and string in the file is untrusted; nothing outside
// the fileSize bytes from base is ever read.
#pragma once

#include <cstddef>
#include <cstdint>

// Why OpenElfFile refused a file.
enum class ElfOpenError {
    None,        // the last open succeeded (or none was tried)
    CannotOpen,  // missing, unreadable, not a regular file, 4 GiB or more, or out of memory
    Empty,       // zero bytes long
    Changed,     // rewritten, truncated or grown while it was being read
};

// Receives one sized symbol. The name points into the image (or into a
// scratch copy when the name runs to the end of the file without a NUL) and
// is valid only during the call; a sink that keeps it copies it.
using SymbolSink = void (*)(const char* name, uint32_t value, uint32_t size);

struct ElfImage {
    const uint8_t* base = nullptr;   // the file's bytes; none when no file is held
    int fileHandle = -1;             // the open file descriptor, held until CloseElfFile
    uint32_t fileSize = 0;           // length of the file in bytes: the image's length
    size_t mappingHandle = 0;        // length of the buffer behind mappedView; 0 when none
    void* mappedView = nullptr;      // the buffer holding the file's bytes; none when nothing is held
    SymbolSink symbolSink = nullptr; // receives each sized symbol; none until installed
    ElfOpenError openError = ElfOpenError::None;  // why the last OpenElfFile failed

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
    ~ElfImage();  // releases a buffer still held, as CloseElfFile does
};

// Reads the whole file into a buffer of its own (base/fileSize), so that a
// file rewritten or truncated afterwards cannot change or fault the image.
// A buffer still held is released first. The file's size and modification
// time are compared before and after the read: a file that changed
// meanwhile is refused rather than read half old, half new. Returns 0, or
// -1 with openError saying why (then nothing is held).
int OpenElfFile(ElfImage* elf, const char* path);

// Releases the buffer and the file; base, mappedView, mappingHandle and fileHandle go
// back to none. Safe on a record that holds nothing.
void CloseElfFile(ElfImage* elf);

// Called after each piece OpenElfFile reads from the file, with the bytes
// read so far and the file's size as it was when the read began. Tests use
// it to change the file at a chosen point of the read; nothing else needs
// it. Per thread; nullptr (the default) for none.
using ElfReadObserver = void (*)(uint64_t bytesRead, uint64_t fileSize, void* context);
void SetElfReadObserver(ElfReadObserver observer, void* context);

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
