// The DWARF reader behind DebugInfo. Only debug_info.cpp calls it; it is the
// one place that includes the library's headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "debuginfo/debug_info.h"
#include "debuginfo/debug_sections.h"

struct LoadResult {
    TypeTable types;
    std::vector<DebugVariable> variables;  // name not yet set: plainName only
};

using LoadWarn = std::function<void(const std::string& reason, const char* section, uint64_t offset)>;

// Walks the checked units of the image. Returns 0, or -1 when the library
// refuses the file as a whole.
int LoadDwarf(const uint8_t* bytes, size_t size, const DebugSections& sections, const std::vector<CheckedUnit>& units,
              LoadResult* out, const LoadWarn& warn);
