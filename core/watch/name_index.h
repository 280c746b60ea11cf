// The variables pane's filter: which of many names contain a typed text,
// ignoring the case of ASCII letters (other bytes, UTF-8 included, compare
// as they are).
//
// All names are folded once into one arena, each followed by a NUL, so a
// query is a single memmem sweep over the arena rather than one search per
// name; a match can never run across two names. When a query extends the
// previous one (the usual keystroke), only the previous matches are searched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class NameIndex {
public:
    void Reserve(size_t names, size_t bytes);
    // Names are taken up to their first NUL. Returns 0, or -1 (nothing added)
    // when the arena would pass 4 GiB.
    int Add(std::string_view name);
    void Clear();

    uint32_t Count() const { return static_cast<uint32_t>(offsets_.size()); }

    // Indices (in Add order) of the names containing `query`; an empty query
    // matches every name. The result is kept for the next call.
    const std::vector<uint32_t>& Filter(std::string_view query);

private:
    void SweepArena(const std::string& needle);
    void NarrowMatches(const std::string& needle);

    std::vector<char> arena_;        // folded names, each with its NUL
    std::vector<uint32_t> offsets_;  // start of each name in arena_
    std::string lastQuery_;          // folded
    bool haveLast_ = false;
    std::vector<uint32_t> matches_;
};

// ASCII letters to lower case, everything else as it is.
std::string FoldName(std::string_view text);
