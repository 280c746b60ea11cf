/*
 * Serves the variables pane straight from the symbol rows: an entry's index is its row number, and
 * its path is just the symbol's name.
 */
#include "watch/symbol_variable_source.h"

int SymbolVariableSource::Load(const QString& path, ElfLoadResult* reason)
{
    return LoadElfSymbols(m_rows, path.toLocal8Bit().constData(), reason);
}

std::string_view SymbolVariableSource::TopName(uint32_t index) const
{
    return std::string_view(m_rows.Name(static_cast<int>(index)), m_rows.NameLength(static_cast<int>(index)));
}

VariableNode SymbolVariableSource::Top(uint32_t index) const
{
    VariableNode node;
    // Copied out of the view, so the node owns its text.
    node.label = std::string(TopName(index));
    node.path = node.label;
    node.address = m_rows.Address(static_cast<int>(index));
    node.size = m_rows.Size(static_cast<int>(index));
    node.handle = index;
    return node;
}
