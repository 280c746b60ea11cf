// What the sorted listing keeps between calls: the variables in name order
// and, per type, its members in name order and how many rows it spells out.
// Built on first use and dropped by the next load.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "debuginfo/type_model.h"

struct TypeRows {
    enum State : uint8_t { UNKNOWN, IRREGULAR, REGULAR };
    // Rows a value of the type spells out, when the walk over it is the same
    // at every depth (no loop, not deeper than the walk goes, not too many).
    uint64_t rows = 0;
    uint32_t height = 0;  // levels of aggregates and expanded arrays below
    uint32_t byName = 0;  // aggregates: where their member indices in name order start in LeafOrder::byName
    State state = UNKNOWN;
    // The walk in name order gives the rows in path order: no member name is
    // a prefix of the next one's where the rows could interleave.
    bool sorted = false;
};

struct LeafOrder {
    uint64_t maxExpand = 0;
    std::vector<uint32_t> variables;  // indices into Variables(), by name
    std::vector<TypeRows> types;      // by stripped type id
    std::vector<uint32_t> byName;     // member indices, one aggregate after another
    std::unordered_map<uint64_t, std::vector<uint32_t>> indices;  // element count -> indices in path order
};
