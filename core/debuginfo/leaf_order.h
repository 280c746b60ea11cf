// What the sorted listing keeps between calls: the variables in name order
// and, per type, its members in name order and how many rows it spells out.
// Built on first use and dropped by the next load.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "debuginfo/type_model.h"

struct TypeRows {
    // Rows a value of the type spells out, when the walk over it is the same
    // at every depth (no loop, not deeper than the walk goes); 0 otherwise.
    uint64_t rows = 0;
    uint32_t height = 0;  // levels of aggregates and expanded arrays below
    // Aggregates: member indices in name order, and the row each member's
    // rows start at in declaration order.
    std::vector<uint32_t> byName;
    std::vector<uint32_t> firstRow;
};

struct LeafOrder {
    uint64_t maxExpand = 0;
    bool built = false;
    std::vector<uint32_t> variables;  // indices into Variables(), by name
    std::unordered_map<TypeId, TypeRows> types;  // by stripped type
    std::unordered_map<uint64_t, std::vector<uint32_t>> indices;  // element count -> indices in path order
};
