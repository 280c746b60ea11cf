// Indexes arbitrary bytes as an ELF file's debug information, then walks the
// result the way the front ends do: every leaf's path resolved, its type
// spelt and a value formatted, and the sorted listing checked against the
// leaves sorted the plain way. The DWARF library itself is not
// instrumented; a fault inside it still ends the run with a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "debuginfo/debug_info.h"
#include "debuginfo/value_format.h"
#include "elf/symbol_rows.h"

namespace {
// Enough rows to reach every kind of leaf without letting one input run for
// seconds.
constexpr size_t MAX_LEAVES_WALKED = 4096;

bool Holds(const std::string& path, const std::string& folded)
{
    std::string lower = path;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower.find(folded) != std::string::npos;
}

// The listing must be the leaves that hold the pattern, stable-sorted by
// path and address, row for row.
void CheckListing(const DebugInfo& info, const std::vector<LeafPath>& leaves, const std::string& pattern)
{
    std::vector<const LeafPath*> want;
    for (const LeafPath& l : leaves)
        if (Holds(l.path, pattern))
            want.push_back(&l);
    std::stable_sort(want.begin(), want.end(), [](const LeafPath* a, const LeafPath* b) {
        const int c = CompareSymbolNames(a->path.c_str(), b->path.c_str());
        return c != 0 ? c < 0 : a->address < b->address;
    });
    size_t n = 0;
    info.ListLeaves(
        pattern,
        [&](const LeafPath& got) {
            if (n >= want.size())
                std::abort();
            const LeafPath& w = *want[n++];
            if (got.path != w.path || got.address != w.address || got.size != w.size || got.type != w.type ||
                got.variable != w.variable)
                std::abort();
        },
        64);
    if (n != want.size())
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    DebugInfo info;
    size_t warnings = 0;
    info.SetWarningSink([&warnings](const DebugWarning& w) { warnings += w.reason.size() + w.section.size(); });
    if (info.Load(data, size) != 0) {
        if (!info.Variables().empty())
            std::abort();  // a refused file lists nothing
        return 0;
    }
    const std::vector<LeafPath> leaves = info.Leaves(64);
    // A member-like word, an index across a bracket, and everything.
    for (const char* pattern : {"", "a", "1]", "."})
        CheckListing(info, leaves, pattern);
    static const std::vector<uint8_t> bytes(4096, 0xA5);
    for (size_t i = 0; i < leaves.size() && i < MAX_LEAVES_WALKED; ++i) {
        const LeafPath& leaf = leaves[i];
        if (leaf.variable >= info.Variables().size())
            std::abort();
        TypeName(info.Types(), leaf.type);
        VariablePath path;
        std::string error;
        if (info.ResolvePath(leaf.path, &path, &error) == 0) {
            if (path.size == 0)
                std::abort();  // a resolved path always has bytes to read
            for (ValueFormat f : {ValueFormat::Typed, ValueFormat::Hex}) {
                FormatValue(bytes.data(), path.size < bytes.size() ? path.size : bytes.size(), info.Types(),
                            path.type, path.bigEndian, f, BitRange{path.bitOffset, path.bitSize});
            }
        } else if (error.empty()) {
            std::abort();  // every failure says why
        }
        info.ResolvePath(leaf.path + ".x[1]", &path, &error);
    }
    return 0;
}
