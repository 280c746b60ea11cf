// Indexes arbitrary bytes as an ELF file's debug information, then walks the
// result the way the front ends do: every leaf's path resolved, its type
// spelt and a value formatted. The DWARF library itself is not instrumented;
// a fault inside it still ends the run with a crash.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "debuginfo/debug_info.h"
#include "debuginfo/value_format.h"

namespace {
// Enough rows to reach every kind of leaf without letting one input run for
// seconds.
constexpr size_t MAX_LEAVES_WALKED = 4096;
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
