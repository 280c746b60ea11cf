// Sorting a load's rows by name, fast on the names firmware really has:
// many of them share long prefixes (drv_uart_rx_..., _ZN2fs10CacheFrame...),
// where a plain comparison sort re-reads the shared part on every compare.
//
// The sort compares 8 folded bytes at a time as one integer. Names whose
// 8 bytes at the current depth agree are sorted again on their next 8 bytes,
// and only among themselves, so no byte of a name is folded more than once
// per group it sits in. Large inputs are split by sampled keys into ranges
// that are sorted on several threads.
#pragma once

#include <cstddef>
#include <cstdint>

// One row to place. key is scratch for the sort; the caller fills
// nameOffset and record.
struct NameSortItem {
    uint64_t key;
    uint32_t nameOffset;  // the NUL-terminated name at arena + nameOffset
    uint32_t record;
};

// Puts items in CompareSymbolNames order of their names; among equal names
// the higher record (the newer row) first. maxThreads 0 means one per core.
void SortByNameNewestFirst(const char* arena, NameSortItem* items, size_t count, unsigned maxThreads = 0);
