/*
 * Sorts the items by address and sweeps over them once, either stretching the last read to take in
 * the next item or starting a new one.
 */
#include "link/read_plan.h"

#include <algorithm>
#include <numeric>

#include "link/connection.h"

std::vector<PlannedRead> PlanReads(const std::vector<PlanItem>& items)
{
    // Indices are sorted, not items, so that PlannedRead::items still refers to the caller's list.
    std::vector<size_t> order(items.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return items[a].address < items[b].address; });

    std::vector<PlannedRead> reads;
    uint64_t end = 0;  // one past the current read's last byte, 64-bit so the top of memory cannot wrap
    for (size_t index : order) {
        const PlanItem& item = items[index];
        const uint64_t itemEnd = static_cast<uint64_t>(item.address) + item.size;
        if (!reads.empty()) {
            PlannedRead& r = reads.back();
            // An item inside the read must not shorten it: with end at 108, an item ending at 104
            // leaves 108.
            const uint64_t newEnd = std::max(end, itemEnd);
            const bool near = item.address < end || item.address - end < LINK_READ_OVERHEAD_BYTES;
            if (near && newEnd - r.address <= LINK_MAX_PIECE) {
                r.size = static_cast<uint32_t>(newEnd - r.address);
                r.items.push_back(index);
                end = newEnd;
                continue;
            }
        }
        reads.push_back({item.address, item.size, {index}});
        end = itemEnd;
    }
    return reads;
}
