// The symbol list: rows of (name, address, size) kept in name order, as the
// GUI's list model, the command-line tool and the simulator show and read
// them.
//
// Order: a new row goes before the first row whose name is not less than its
// own under CompareSymbolNames, so rows stand in non-decreasing name order and
// among equal names the newest stands first. Rows are never removed; they
// accumulate over loads, duplicates included.
//
// Storage is compact: all names with their NULs in one character arena and
// one 12-byte record per row, kept in display order (reading the rows top to
// bottom touches the records in turn and the arena once per name).
#pragma once

#include <atomic>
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

// Lets another thread follow a load into a store and stop it: the store
// counts the rows it has taken, and once stop is set it takes no more and
// its open batch ends without adding a row.
struct RowLoadWatch {
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> taken{0};  // rows taken so far, updated every few hundred
    std::atomic<bool> placing{false};  // the batch has ended: its rows are being sorted in
};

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
    int Count() const { return static_cast<int>(rows_.size()); }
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

    // Reports to watch (nullptr: to nobody) from now on. The store does not
    // own it; set it back to nullptr before the watch goes.
    void SetWatch(RowLoadWatch* watch) { watch_ = watch; }

private:
    struct Row {
        uint32_t nameOffset;  // into names_
        uint32_t address;
        uint32_t size;
    };
    const Row& RowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
    const char* NameOf(const Row& row) const { return names_.data() + row.nameOffset; }
    bool AppendName(const char* name, uint32_t* offset);  // false: the store is full

    std::vector<char> names_;   // every name with its NUL, in insertion order
    std::vector<Row> rows_;     // display order
    std::vector<Row> pending_;  // rows of the open batch, in insertion order
    bool inBatch_ = false;
    RowLoadWatch* watch_ = nullptr;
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
