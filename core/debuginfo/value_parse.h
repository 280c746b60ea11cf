// The inverse of FormatValue: text typed by the user turned into the bytes
// of a value of a given type, in the target's byte order, checked against
// the type before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "debuginfo/type_model.h"
#include "debuginfo/value_format.h"

// Parses text as a value of type into bytes[0..count), count being at least
// the type's size (for a bitfield: the bytes that hold it).
//   integers   decimal or 0x-hex, with an optional sign; checked against the
//              width: 300 does not fit a uint8_t. Hex digits may also give a
//              signed type's bit pattern (0xFFFF is an int16_t's -1).
//   floats     as C writes them, "inf", "-inf", "nan"; 0x and hex digits
//              alone give the bit pattern, as the hex format shows it
//   bool       true, false, or a number that fits its byte
//   char       a number, a character literal ('A', '\n', '\101'), or both
//              as FormatValue writes them: 65 'A'
//   enums      an enumerator's name, or a number that fits
//   pointers   an address
// A bitfield (bits.bitSize != 0) is written by read-modify-write: bytes must
// hold the bytes as last read, and only the field's bits are changed.
// Structs, unions, arrays and types without a size have no text form here:
// write one member or element at a time. Returns 0, or -1 with *error saying
// why, and bytes untouched.
int ParseValue(const char* text, const TypeTable& types, TypeId type, bool bigEndian, BitRange bits, uint8_t* bytes,
               size_t count, std::string* error);

// Whether a value of type may not be written: const at its top level (after
// typedefs and volatile), or an array of const elements.
bool IsConstType(const TypeTable& types, TypeId type);

// Whether any byte of [offset, offset + size) within a value of type is
// padding: covered by no member of a struct or class, at any depth.
bool TouchesPadding(const TypeTable& types, TypeId type, uint64_t offset, uint64_t size);
