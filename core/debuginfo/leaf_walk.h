// The walk from a variable down to the rows of the flat listing, in the
// order the members are declared, shared by DebugInfo::Leaves and the sorted
// listing (which falls back on it where its own order cannot be trusted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "debuginfo/debug_info.h"

// Aggregates nested deeper than this are not walked for leaves; a type loop
// through members would otherwise never end.
constexpr int MAX_LEAF_DEPTH = 32;
// A bound on the rows of one variable, so that a struct of arrays of structs
// of arrays cannot multiply out to billions of rows.
constexpr size_t MAX_LEAVES_PER_VARIABLE = 1u << 16;
// And on all rows: far beyond any real firmware, short of exhausting memory.
constexpr size_t MAX_LEAVES = 1u << 24;

inline bool IsAggregate(const Type* t)
{
    return t && (t->kind == TypeKind::Struct || t->kind == TypeKind::Union || t->kind == TypeKind::Class);
}

// Whether the rows of an array are spelt out element by element: arrays of
// structs or unions (at any depth of dimensions) of a known, short enough
// length; arrays of numbers stay one row.
inline bool ExpandsElements(const TypeTable& types, const Type* t, uint64_t maxExpand)
{
    const Type* inner = types.Get(types.Strip(t->target));
    for (int d = 0; inner && inner->kind == TypeKind::Array && d < MAX_LEAF_DEPTH; ++d)
        inner = types.Get(types.Strip(inner->target));
    return IsAggregate(inner) && t->count != UNKNOWN_BOUND && t->count <= maxExpand && types.Get(t->target);
}

struct LeafWalk {
    const TypeTable& types;
    uint64_t maxExpand;
    size_t variable;
    std::vector<LeafPath>* out;
    size_t budget;

    void Row(const std::string& path, uint64_t address, uint64_t size, TypeId type)
    {
        if (budget == 0 || address > UINT32_MAX)
            return;
        --budget;
        out->push_back({path, static_cast<uint32_t>(address), size, type, variable});
    }

    void Walk(const std::string& path, uint64_t address, TypeId type, int depth)
    {
        const TypeId stripped = types.Strip(type);
        const Type* t = types.Get(stripped);
        const uint64_t size = types.Get(type) ? types.Get(type)->byteSize : 0;
        if (!t || depth > MAX_LEAF_DEPTH || budget == 0) {
            Row(path, address, size, type);
            return;
        }
        if (IsAggregate(t)) {
            if (t->members.empty())
                Row(path, address, size, type);
            for (const TypeMember& m : t->members) {
                if (m.bitSize) {
                    Row(path + "." + m.name, address + m.offset, (m.bitOffset + m.bitSize + 7) / 8, m.type);
                    continue;
                }
                Walk(m.name.empty() ? path : path + "." + m.name, address + m.offset, m.type, depth + 1);
            }
            return;
        }
        if (t->kind == TypeKind::Array) {
            if (!ExpandsElements(types, t, maxExpand)) {
                Row(path, address, size, type);
                return;
            }
            const Type* element = types.Get(t->target);
            for (uint64_t i = 0; i < t->count && budget; ++i)
                Walk(path + "[" + std::to_string(i) + "]", address + i * element->byteSize, t->target, depth + 1);
            return;
        }
        Row(path, address, size, type);
    }
};

