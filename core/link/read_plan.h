// Planning the reads of one sampling cycle: the items due, sorted by
// address, neighbours merged into one read when the bytes between them cost
// less than the frame overhead a read of its own would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct PlanItem {
    uint32_t address = 0;
    uint32_t size = 0;  // 1 .. LINK_MAX_READ_SIZE
};

struct PlannedRead {
    uint32_t address = 0;
    uint32_t size = 0;
    std::vector<size_t> items;  // indices into the planned list, by address
};

// Reads covering every item, in address order. A read spans at most
// LINK_MAX_PIECE bytes, unless it holds one item larger than that alone
// (the connection sends it in pieces). Two neighbours share a read when the
// gap between them is shorter than LINK_READ_OVERHEAD_BYTES, or they
// overlap.
std::vector<PlannedRead> PlanReads(const std::vector<PlanItem>& items);
