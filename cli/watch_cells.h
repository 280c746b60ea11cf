// The text of one value in tavrin-cli watch's CSV.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "link/csv_writer.h"

class ReadTypes;

// The cell for the bytes of target number index (in the order the targets
// were located in types):
// - a target the debug information knows: its value as the type says with
//   Typed (structs and arrays too), and a single value (base type, enum,
//   pointer, bitfield) as the decimal number it stands for with Decimal (a
//   float as its value, a signed integer with its sign) and as its raw bits
//   in hex with Hex;
// - a target without a type of 1, 2, 4 or 8 bytes: the little-endian number
//   in unsigned decimal (Typed and Decimal) or hex;
// - anything else: its bytes as hex digits in memory order.
std::string WatchCellText(const ReadTypes& types, size_t index, const uint8_t* bytes, size_t count,
                          CellFormat format);
