// The firmware's variables and their types, from the DWARF debug information
// of an ELF32 image (DWARF 2 to 5, either byte order, GCC or clang).
//
// Only variables with a fixed address are indexed: globals, file statics,
// function-static locals and C++ namespace and class statics, under their
// qualified names ("app::motor", "Tick::calls", "demo_tick::calls"). A static
// whose name other variables share is prefixed with the shortest trailing
// part of its unit's path that tells them apart ("unit_b.c::s_level",
// "drv/init.c::s_level").
//
// The image is untrusted. The unit headers of .debug_info, .debug_abbrev,
// .debug_str and .debug_line are checked here before the DWARF library looks
// at any of them; what cannot be read is reported to the warning sink (with
// its section and offset) and skipped, and everything else is still indexed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "debuginfo/type_model.h"

struct DebugWarning {
    std::string reason;
    std::string section;  // ".debug_info", ... or "" for the file as a whole
    uint64_t offset = 0;  // within that section
};
using DebugWarningSink = std::function<void(const DebugWarning&)>;

struct DebugVariable {
    std::string name;       // qualified name, as the variable list shows it (unit prefix included)
    std::string plainName;  // qualified name without the unit prefix
    uint32_t address = 0;
    uint64_t size = 0;      // bytes; 0 when the type's size is unknown
    TypeId type = NO_TYPE;
    std::string unit;       // the compilation unit's file name as the compiler recorded it
    bool external = false;  // visible to other units
};

// What a path into a variable resolves to. A bitfield covers the bytes that
// hold it; bitOffset/bitSize then pick its bits out of them (see
// TypeMember for the numbering).
struct VariablePath {
    uint32_t address = 0;
    uint32_t size = 0;
    TypeId type = NO_TYPE;
    uint32_t bitOffset = 0;
    uint32_t bitSize = 0;  // 0: not a bitfield
    bool bigEndian = false;
};

// One row of the flat listing: a leaf with a base, enum or pointer type, an
// array of those, or an array too long to spell out element by element.
struct LeafPath {
    std::string path;
    uint32_t address = 0;
    uint64_t size = 0;
    TypeId type = NO_TYPE;
    size_t variable = 0;  // index into Variables()
};

class DwarfSession;  // the DWARF library's side, kept out of this header
struct LeafOrder;   // the listing's cached orders (leaf_order.h)
struct CloseDwarfSession {
    void operator()(DwarfSession* session) const;
};

// Struct, union and class members are read from the file when first needed:
// ResolvePath, Leaves and CompleteType read them for the types they reach, so
// a type is complete once a path into it resolved. Those calls may add to
// Types(), so a Type pointer is valid only until the next of them. One
// thread at a time may call into an object; the lazy reads are serialised.
class DebugInfo {
public:
    DebugInfo();
    ~DebugInfo();
    DebugInfo(const DebugInfo&) = delete;
    DebugInfo& operator=(const DebugInfo&) = delete;

    void SetWarningSink(DebugWarningSink sink) { warn_ = std::move(sink); }

    // Indexes the ELF image at bytes (size bytes, kept by the caller for as
    // long as this object lives). Returns 0, or -1 when the image is not an
    // ELF32 file; a file without debug information loads with no variables.
    // A second load replaces the first.
    int Load(const uint8_t* bytes, size_t size);

    bool HasDebugInfo() const { return hasDebugInfo_; }
    bool BigEndian() const { return bigEndian_; }
    const TypeTable& Types() const { return types_; }

    // In the order the units list them.
    const std::vector<DebugVariable>& Variables() const { return variables_; }

    // The variable of that list name, or of that plain name when only one
    // variable bears it; nullptr otherwise.
    const DebugVariable* Find(const std::string& name) const;

    // Resolves "motor.speed_rpm", "sine_table[5]", "cfg.channels[2].gain",
    // "unit_b.c::s_level". Returns 0, or -1 with *error naming the part of
    // the path that failed.
    int ResolvePath(const std::string& text, VariablePath* target, std::string* error) const;

    // Every leaf path of every variable, in the order of Variables(). Arrays
    // of structs or unions are expanded up to maxExpand elements; a longer
    // one is one row.
    std::vector<LeafPath> Leaves(uint64_t maxExpand = 1024) const;

    // The rows of Leaves(maxExpand) whose path contains pattern (ASCII
    // letters alike in either case; "" keeps every row), ordered by path
    // under CompareSymbolNames, then by address, then as Leaves() lists
    // them. visit sees one row at a time in one reused LeafPath. What cannot
    // hold the pattern is not walked; the order of the variables and of each
    // type's members is worked out once and kept for later calls.
    void ListLeaves(const std::string& pattern, const std::function<void(const LeafPath&)>& visit,
                    uint64_t maxExpand = 1024) const;

    // Reads the members of every struct reachable by value from type, so
    // that FormatValue can show them.
    void CompleteType(TypeId type) const;

private:
    void Warn(const std::string& reason, const char* section, uint64_t offset) const;
    void NameSharedStatics();

    DebugWarningSink warn_;
    mutable TypeTable types_;  // grows as struct members are read
    std::vector<uint8_t> repaired_;  // the image with damaged units blanked, when it had any
    std::unique_ptr<DwarfSession, CloseDwarfSession> session_;
    mutable std::mutex sessionMutex_;
    std::vector<DebugVariable> variables_;
    std::unordered_map<std::string, size_t> byName_;
    std::unordered_map<std::string, std::vector<size_t>> byPlainName_;
    mutable std::unique_ptr<LeafOrder> leafOrder_;
    bool hasDebugInfo_ = false;
    bool bigEndian_ = false;
};

// True when text must be resolved through the debug information rather than
// the symbol list: it holds '.', '[' or "::".
bool IsVariablePath(const std::string& text);
