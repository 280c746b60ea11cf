// The variables pane's fallback for a file without debug information: its
// sized symbols, in the symbol list's order, each a flat entry with no type.
// Nothing says which of them are variables or where RAM is, so every one
// passes the variables-only and RAM-only options.
#pragma once

#include <QString>

#include "elf/symbol_rows.h"
#include "watch/variable_source.h"

class SymbolVariableSource : public VariableSource {
public:
    // Returns 0, or -1 with *reason (a load that gave no rows is still 0).
    int Load(const QString& path, ElfLoadResult* reason);

    uint32_t TopCount() const override { return static_cast<uint32_t>(m_rows.Count()); }
    std::string_view TopName(uint32_t index) const override;
    bool TopIsVariable(uint32_t) const override { return true; }
    bool TopInRam(uint32_t) const override { return true; }
    bool TopExpandable(uint32_t) const override { return false; }
    VariableNode Top(uint32_t index) const override;
    std::vector<VariableNode> Children(const VariableNode&) const override { return {}; }

private:
    SymbolRows m_rows;
};
