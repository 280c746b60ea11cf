/*
 * Finds names containing a query, ignoring ASCII case. Names lie folded and NUL-terminated in one
 * arena, with offsets_ marking where each starts. Filter yields ascending indices and remembers
 * its query: a longer query containing the last one rechecks only the earlier matches, while
 * others sweep the arena. Adding a name drops that memory, because the old matches would not cover
 * it.
 */
#include "watch/name_index.h"

#include <cstdint>
#include <cstring>

std::string FoldName(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

void NameIndex::Reserve(size_t names, size_t bytes)
{
    offsets_.reserve(offsets_.size() + names);
    arena_.reserve(arena_.size() + bytes + names);
}

int NameIndex::Add(std::string_view name)
{
    // A NUL kept inside a name would end it early for strstr but not for memmem.
    const size_t nul = name.find('\0');
    if (nul != std::string_view::npos)
        name = name.substr(0, nul);
    // Offsets are 32-bit; a name that would outgrow them is refused before anything changes.
    if (arena_.size() + name.size() + 1 > UINT32_MAX)
        return -1;
    offsets_.push_back(static_cast<uint32_t>(arena_.size()));
    for (char c : name)
        arena_.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    arena_.push_back('\0');
    haveLast_ = false;
    return 0;
}

void NameIndex::Clear()
{
    arena_.clear();
    offsets_.clear();
    matches_.clear();
    lastQuery_.clear();
    haveLast_ = false;
}

const std::vector<uint32_t>& NameIndex::Filter(std::string_view query)
{
    std::string needle = FoldName(query);
    // A NUL in the query cannot occur inside a name: nothing matches.
    if (needle.find('\0') != std::string::npos) {
        matches_.clear();
        lastQuery_ = needle;
        haveLast_ = true;
        return matches_;
    }
    if (needle.empty()) {
        matches_.resize(offsets_.size());
        for (uint32_t i = 0; i < offsets_.size(); ++i)
            matches_[i] = i;
    } else if (haveLast_ && !lastQuery_.empty() && needle.find(lastQuery_) != std::string::npos) {
        // After "ab", a query "xab" can only match names already kept.
        NarrowMatches(needle);
    } else {
        SweepArena(needle);
    }
    lastQuery_ = std::move(needle);
    haveLast_ = true;
    // The caller sees the member itself, so the next Filter or Clear changes this result.
    return matches_;
}

void NameIndex::SweepArena(const std::string& needle)
{
    matches_.clear();
    const char* base = arena_.data();
    const char* end = base + arena_.size();
    const char* at = base;
    uint32_t name = 0;
    const uint32_t count = Count();
    while (at < end) {
        // The needle holds no NUL, so a hit cannot span two names.
        const void* hit = memmem(at, static_cast<size_t>(end - at), needle.data(), needle.size());
        if (hit == nullptr)
            break;
        const auto position = static_cast<uint32_t>(static_cast<const char*>(hit) - base);
        // Hits come in order, so the name holding each is found by walking on.
        while (name + 1 < count && offsets_[name + 1] <= position)
            ++name;
        matches_.push_back(name);
        if (name + 1 >= count)
            break;
        // Jumping to the next name lists each one once, however often it matches.
        at = base + offsets_[name + 1];
    }
}

void NameIndex::NarrowMatches(const std::string& needle)
{
    size_t kept = 0;
    for (uint32_t name : matches_) {
        const char* text = arena_.data() + offsets_[name];
        // kept never passes the read position, so only entries already read are overwritten.
        if (std::strstr(text, needle.c_str()) != nullptr)
            matches_[kept++] = name;
    }
    matches_.resize(kept);
}
