// The symbol list: rows of (name, address, size) kept in name order, as the
// GUI's list model, the command-line tool and the simulator show and read
// them.
//
// Order: a new row goes before the first row whose name is not less than its
// own under CompareSymbolNames, so rows stand in non-decreasing name order and
// among equal names the newest stands first. Rows are never removed; they
// accumulate over loads, duplicates included.
//
// Storage is compact: all names with their NULs in one character arena, one
// 12-byte record per row and a 4-byte index per row in display order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Case-insensitive order of names: ASCII letters folded to lower case, then
// bytes compared as unsigned values (so '_' sorts after digits and before
// letters, and UTF-8 names compare by their bytes). <0, 0 or >0 like strcmp.
int CompareSymbolNames(const char* a, const char* b);

// The texts of a row's address and size columns. Buffers hold the longest
// text and its NUL: "0x" + 8 digits, and "-2147483648".
constexpr int ROW_ADDRESS_TEXT_SIZE = 11;
constexpr int ROW_SIZE_TEXT_SIZE = 12;

// "0x%08X" and "%d" (the size as a signed 32-bit value, so 0xFFFFFFFF is -1).
void FormatRowAddress(uint32_t address, char (&text)[ROW_ADDRESS_TEXT_SIZE]);
void FormatRowSize(uint32_t size, char (&text)[ROW_SIZE_TEXT_SIZE]);

// Read the column texts back as the memory watch does: sscanf "0x%08X" into
// an unsigned 32-bit address, "%d" into a signed 32-bit size. Return 0, or -1
// when the text does not parse (or the size does not fit 32 bits).
int ParseRowAddress(const char* text, uint32_t* address);
int ParseRowSize(const char* text, int32_t* size);

class SymbolRows {
public:
    // Inserts one row at its place. Outside a batch this is a binary search
    // and an insertion into the index (cheap for single rows). Inside a batch
    // (BeginBatch .. EndBatch) the row is held back and placed by EndBatch,
    // which sorts and merges the whole batch at once; the order is the same
    // as inserting each row in turn.
    void Insert(const char* name, uint32_t address, uint32_t size);

    // Brackets a bulk load. Rows inserted meanwhile are not visible until
    // EndBatch. Batches do not nest (a second BeginBatch is ignored).
    void BeginBatch();
    void EndBatch();

    // Visible rows, index 0 at the top.
    int Count() const { return static_cast<int>(order_.size()); }
    const char* Name(int row) const;  // NUL-terminated, valid until the next insertion
    uint32_t NameLength(int row) const;
    uint32_t Address(int row) const;
    uint32_t Size(int row) const;

    void AddressText(int row, char (&text)[ROW_ADDRESS_TEXT_SIZE]) const { FormatRowAddress(Address(row), text); }
    void SizeText(int row, char (&text)[ROW_SIZE_TEXT_SIZE]) const { FormatRowSize(Size(row), text); }

    // Bytes held by the store (arena, records, index), for the benchmark.
    size_t MemoryBytes() const;

    // Hint for a load of about this many more rows of this many name bytes.
    void Reserve(size_t rows, size_t nameBytes);

private:
    struct Row {
        uint32_t nameOffset;  // into names_
        uint32_t address;
        uint32_t size;
    };
    const Row& RowAt(int row) const { return rows_[order_[static_cast<size_t>(row)]]; }
    const char* NameOf(uint32_t record) const { return names_.data() + rows_[record].nameOffset; }
    bool Append(const char* name, uint32_t address, uint32_t size);  // false: the arena is full
    bool Less(uint32_t a, uint32_t b) const;  // record a's name sorts before b's

    std::vector<char> names_;      // every name with its NUL, in insertion order
    std::vector<Row> rows_;        // in insertion order
    std::vector<uint32_t> order_;  // display order: indices into rows_
    size_t batchStart_ = 0;        // first record of the open batch
    bool inBatch_ = false;
};

// Why a file gave no rows.
enum class ElfLoadResult {
    Loaded,       // read; it may still have had no sized symbols
    CannotOpen,   // missing, unreadable or not mappable
    Empty,        // zero bytes long
    NotElf32,     // refused: not a 32-bit ELF file of version 1
    Changed,      // the file changed while it was read; no rows were taken from it
};

// Text for a result, for the CLI and the GUI: "cannot open", "empty file",
// "not a 32-bit ELF file", "changed while being read" ("loaded" for Loaded).
const char* ElfLoadResultText(ElfLoadResult result);

// One File > Open-style load of path into rows: open, install the sink, read,
// close. Returns 0 when the file was read, -1 otherwise with *reason saying
// why (reason may be nullptr). Rows are added, never removed.
//
// SymbolSink is a plain function, so the sink reaches the store through a
// thread-local "current load target" set for the duration of the read and
// restored afterwards: loads on different threads, and a load started from
// inside another, each fill their own store.
int LoadElfSymbols(SymbolRows& rows, const char* path, ElfLoadResult* reason);
