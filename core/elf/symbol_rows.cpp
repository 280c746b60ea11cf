#include "elf/symbol_rows.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "elf/symbol_sort.h"

namespace {

inline uint8_t Fold(uint8_t c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + ('a' - 'A')) : c;
}

}  // namespace

int CompareSymbolNames(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const uint8_t*>(a);
    const auto* y = reinterpret_cast<const uint8_t*>(b);
    for (;; ++x, ++y) {
        const uint8_t cx = Fold(*x), cy = Fold(*y);
        if (cx != cy)
            return cx < cy ? -1 : 1;
        if (cx == 0)
            return 0;
    }
}

void FormatRowAddress(uint32_t address, char (&text)[ROW_ADDRESS_TEXT_SIZE])
{
    static const char kHex[] = "0123456789ABCDEF";
    text[0] = '0';
    text[1] = 'x';
    for (int i = 0; i < 8; ++i)
        text[2 + i] = kHex[(address >> (28 - 4 * i)) & 0xF];
    text[10] = '\0';
}

void FormatRowSize(uint32_t size, char (&text)[ROW_SIZE_TEXT_SIZE])
{
    // "%d" of the 32 bits taken as signed.
    const auto value = static_cast<int32_t>(size);
    uint32_t magnitude = value < 0 ? 0u - size : size;
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    int at = 0;
    if (value < 0)
        text[at++] = '-';
    while (n)
        text[at++] = digits[--n];
    text[at] = '\0';
}

int ParseRowAddress(const char* text, uint32_t* address)
{
    // sscanf "0x%08X": a literal "0x", then at most 8 hex digits (after
    // optional white space, like %X).
    if (!text || text[0] != '0' || text[1] != 'x')
        return -1;
    const char* p = text + 2;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    uint32_t value = 0;
    int digits = 0;
    for (; digits < 8; ++digits, ++p) {
        const char c = *p;
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            break;
        value = value << 4 | static_cast<uint32_t>(d);
    }
    if (digits == 0)
        return -1;
    *address = value;
    return 0;
}

int ParseRowSize(const char* text, int32_t* size)
{
    if (!text)
        return -1;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        return -1;
    *size = static_cast<int32_t>(value);
    return 0;
}

bool SymbolRows::AppendName(const char* name, uint32_t* offset)
{
    const size_t length = std::strlen(name);
    // Offsets are 32-bit and row numbers int; a store that would outgrow
    // them drops the row.
    if (names_.size() + length + 1 > UINT32_MAX || rows_.size() + pending_.size() >= INT32_MAX)
        return false;
    *offset = static_cast<uint32_t>(names_.size());
    names_.insert(names_.end(), name, name + length + 1);
    return true;
}

void SymbolRows::Insert(const char* name, uint32_t address, uint32_t size)
{
    if (watch_) {
        if (watch_->stop.load(std::memory_order_relaxed))
            return;
        if ((pending_.size() & 255) == 0)
            watch_->taken.store(static_cast<uint32_t>(pending_.size()), std::memory_order_relaxed);
    }
    if (!name)
        return;
    Row row{0, address, size};
    if (inBatch_) {
        if (AppendName(name, &row.nameOffset))
            pending_.push_back(row);
        return;
    }
    // Before the first row whose name is not less than the new one.
    const auto at = std::partition_point(rows_.begin(), rows_.end(), [&](const Row& existing) {
        return CompareSymbolNames(NameOf(existing), name) < 0;
    }) - rows_.begin();
    if (AppendName(name, &row.nameOffset))
        rows_.insert(rows_.begin() + at, row);
}

void SymbolRows::BeginBatch()
{
    if (inBatch_)
        return;
    inBatch_ = true;
    pending_.clear();
}

void SymbolRows::EndBatch()
{
    if (!inBatch_)
        return;
    inBatch_ = false;
    std::vector<Row> batch;
    batch.swap(pending_);
    if (watch_ && watch_->stop.load(std::memory_order_relaxed)) {
        if (!batch.empty())
            names_.resize(batch.front().nameOffset);
        return;
    }
    const size_t count = batch.size();
    if (watch_) {
        watch_->taken.store(static_cast<uint32_t>(count), std::memory_order_relaxed);
        watch_->placing.store(true, std::memory_order_relaxed);
    }
    if (count == 0)
        return;

    // Sorting the batch by (name, newest first) and merging it in front of
    // equal older rows gives the order of inserting each row in turn. The
    // position in the batch tells the newer of two rows.
    std::vector<NameSortItem> keys(count);
    for (size_t i = 0; i < count; ++i)
        keys[i] = NameSortItem{0, batch[i].nameOffset, static_cast<uint32_t>(i)};
    SortByNameNewestFirst(names_.data(), keys.data(), count);

    // The batch's rows in sorted order take the place of the sort's items
    // (a row is smaller than an item, so writing row i never reaches item
    // i + 1), and the batch goes before the rows grow: a big load needs one
    // copy of its rows less at its peak.
    static_assert(sizeof(Row) <= sizeof(NameSortItem));
    auto* const sorted = reinterpret_cast<unsigned char*>(keys.data());
    for (size_t i = 0; i < count; ++i) {
        const Row row = batch[keys[i].record];
        std::memcpy(sorted + i * sizeof(Row), &row, sizeof row);
    }
    std::vector<Row>().swap(batch);
    const auto sortedRow = [&](size_t i) {
        Row row;
        std::memcpy(&row, sorted + i * sizeof(Row), sizeof row);
        return row;
    };

    // Merge from the back into the grown rows. Walking backwards, the later
    // of the two heads is placed first; on equal names that is the older row,
    // since batch rows stand in front of equal older ones.
    size_t old = rows_.size();
    size_t fresh = count;
    rows_.resize(old + count);
    size_t out = rows_.size();
    while (fresh > 0) {
        const Row candidate = sortedRow(fresh - 1);
        if (old > 0 && CompareSymbolNames(NameOf(rows_[old - 1]), NameOf(candidate)) >= 0) {
            rows_[--out] = rows_[--old];
        } else {
            rows_[--out] = candidate;
            --fresh;
        }
    }
}

const char* SymbolRows::Name(int row) const
{
    return names_.data() + RowAt(row).nameOffset;
}

uint32_t SymbolRows::NameLength(int row) const
{
    return static_cast<uint32_t>(std::strlen(Name(row)));
}

uint32_t SymbolRows::Address(int row) const
{
    return RowAt(row).address;
}

uint32_t SymbolRows::Size(int row) const
{
    return RowAt(row).size;
}

size_t SymbolRows::MemoryBytes() const
{
    return names_.capacity() + (rows_.capacity() + pending_.capacity()) * sizeof(Row);
}

void SymbolRows::Reserve(size_t rows, size_t nameBytes)
{
    names_.reserve(names_.size() + nameBytes);
    rows_.reserve(rows_.size() + rows);
    if (inBatch_)
        pending_.reserve(pending_.size() + rows);
}
