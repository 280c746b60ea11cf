// The cell of a typed value in the CSV that tavrin-cli watch writes and the
// Watch window records: one code for both, so their files read the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "debuginfo/debug_info.h"
#include "link/csv_writer.h"

// The cell for the bytes of a variable of known type:
// - Typed: its value as the type says (signed numbers, floats in decimal,
//   enums by name, structs and arrays as {...}), except that a one-byte
//   integer (uint8_t, char) is just its number and a char array its text
//   without the C quotes: a column of numbers, and a string that CSV quotes
//   once, not twice;
// - Decimal: a single value (base type, enum, pointer, bitfield) as the
//   number it stands for (a float as its value, a signed integer with its
//   sign); Hex: its raw bits in hex;
// - a struct or array in Decimal or Hex: its bytes in hex, memory order.
std::string TypedCellText(const uint8_t* bytes, size_t count, const TypeTable& types, const VariablePath& path,
                          CellFormat format);
