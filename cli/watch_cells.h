// The text of one value in tavrin-cli watch's CSV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/csv_writer.h"

class ReadTypes;

// The cell for the bytes of target number index (in the order the targets
// were located in types):
// - a target the debug information knows: as TypedCellText says (the cells
//   the Watch window records, from the same code);
// - a target without a type of 1, 2, 4 or 8 bytes: the little-endian number
//   in unsigned decimal (Typed and Decimal) or hex;
// - anything else: its bytes as hex digits in memory order.
std::string WatchCellText(const ReadTypes& types, size_t index, const uint8_t* bytes, size_t count,
                          CellFormat format);
