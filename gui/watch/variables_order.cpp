/*
 * Computes a permutation of the source's top-level indices and leaves the source as it is. Each
 * request first builds the name order from one arena of copied names. A request by name returns
 * that order, reversed if descending; the others sort it again, stably, on keys read once per
 * entry.
 */
#include "watch/variables_order.h"

#include <algorithm>
#include <string>

#include "elf/symbol_rows.h"
#include "elf/symbol_sort.h"

namespace {

// Names sorted by the symbol list's own sort, which is fast on a million
// names with long shared prefixes; equal names then go by address.
std::vector<uint32_t> ByName(const VariableSource& source)
{
    const uint32_t count = source.TopCount();
    std::string arena;
    std::vector<NameSortItem> items(count);
    for (uint32_t i = 0; i < count; ++i) {
        const std::string_view name = source.TopName(i);
        // Offsets rather than pointers, since the arena may move as it grows; the zero after each
        // name ends it for the comparison. Names "ab" and "c" get offsets 0 and 3.
        items[i].nameOffset = static_cast<uint32_t>(arena.size());
        items[i].record = i;
        arena.append(name.data(), name.size());
        arena += '\0';
    }
    SortByNameNewestFirst(arena.data(), items.data(), items.size());
    std::vector<uint32_t> order(count);
    for (uint32_t i = 0; i < count; ++i)
        order[i] = items[i].record;
    // a and b are places in the sorted items, not source indices, so equal names are neighbours.
    auto same = [&](uint32_t a, uint32_t b) {
        return CompareSymbolNames(arena.data() + items[a].nameOffset, arena.data() + items[b].nameOffset) == 0;
    };
    for (uint32_t first = 0; first < count;) {
        uint32_t last = first + 1;
        while (last < count && same(first, last))
            ++last;
        // Only a run of equal names costs a Top call per entry. Entries 7 and 2 at 0x20 and 0x10
        // come out as 2, 7.
        if (last - first > 1) {
            std::vector<std::pair<uint32_t, uint32_t>> run;  // address, index
            for (uint32_t i = first; i < last; ++i)
                run.emplace_back(source.Top(order[i]).address, order[i]);
            std::stable_sort(run.begin(), run.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (uint32_t i = first; i < last; ++i)
                order[i] = run[i - first].second;
        }
        first = last;
    }
    return order;
}

}  // namespace

std::vector<uint32_t> SortedTopOrder(const VariableSource& source, VariablesSortKey key, Qt::SortOrder order)
{
    std::vector<uint32_t> sorted = ByName(source);
    if (key == VariablesSortKey::Name) {
        // Reversing turns equal names round too, so they then go from the highest address to the
        // lowest.
        if (order == Qt::DescendingOrder)
            std::reverse(sorted.begin(), sorted.end());
        return sorted;
    }
    {
        // Ties stay in name order, either way.
        struct Keyed {
            std::string type;
            uint32_t number = 0;
        };
        std::vector<Keyed> keys(sorted.size());
        for (uint32_t i = 0; i < source.TopCount(); ++i) {
            const VariableNode node = source.Top(i);
            if (key == VariablesSortKey::Type)
                keys[i].type = node.type;
            else
                keys[i].number = key == VariablesSortKey::Address ? node.address : node.size;
        }
        const bool descending = order == Qt::DescendingOrder;
        std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
            // Swapping the arguments, not reversing the result, keeps ties in place: sizes a=4,
            // b=8, c=4 give b, a, c descending.
            if (descending)
                std::swap(a, b);
            if (key == VariablesSortKey::Type)
                return keys[a].type < keys[b].type;
            return keys[a].number < keys[b].number;
        });
    }
    return sorted;
}
