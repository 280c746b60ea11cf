// The DWARF reader behind DebugInfo. Only debug_info.cpp calls it; it is the
// one place that includes the library's headers. A session stays open for
// as long as its DebugInfo lives, so that struct members can be read when a
// path or a listing first needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "debuginfo/debug_info.h"
#include "debuginfo/debug_sections.h"

using LoadWarn = std::function<void(const std::string& reason, const char* section, uint64_t offset)>;

// Opens the library over the image (which must outlive the session) for the
// checked units; types go into *types. nullptr when there are no units or
// the library refuses the file (warned).
std::unique_ptr<DwarfSession, CloseDwarfSession> OpenDwarfSession(const uint8_t* bytes, size_t size,
                                                                  const DebugSections& sections,
                                                                  const std::vector<CheckedUnit>& units,
                                                                  TypeTable* types, const LoadWarn& warn);

// Lists the variables of every unit (plainName set, name not yet).
void WalkDwarfUnits(DwarfSession& session, std::vector<DebugVariable>* variables);

// Reads the members of every struct reachable by value from id.
void CompleteDwarfType(DwarfSession& session, TypeId id);
