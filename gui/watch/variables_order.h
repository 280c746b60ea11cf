// The order of the variables pane's top-level rows: by name as tavrin-cli
// vars and the symbol list sort (case folded, then by address), or by type,
// address or size when a column heading is clicked.
#pragma once

#include <QtCore/qnamespace.h>

#include <cstdint>
#include <vector>

#include "watch/variable_source.h"

enum class VariablesSortKey { Name, Type, Address, Size };

// The source's top-level indices in that order. Rows that tie on type,
// address or size stay in name order, ascending or descending.
std::vector<uint32_t> SortedTopOrder(const VariableSource& source, VariablesSortKey key, Qt::SortOrder order);
