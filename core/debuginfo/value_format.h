// Turns the bytes read from the target into text, given their type. One pure
// function serves every front end (the command line, the GUI's watch).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "debuginfo/type_model.h"

enum class ValueFormat {
    Typed,    // as the type says: numbers, enum names, bool, floats, strings, {members}
    Decimal,  // every leaf as an unsigned decimal number of its bits
    Hex,      // every leaf as 0x and its hex digits, padded to its width
    Signed,   // every leaf as a two's complement decimal number
    Float,    // 4- and 8-byte leaves as float or double, others as hex
    Binary,   // every leaf as 0b and its bits, padded to its width
    Char,     // every leaf's low byte as a C character literal
    Number,   // every leaf as the decimal number it stands for: a float or
              // double as its value, a signed integer with its sign
};

// Bits of a bitfield within the value's bytes, numbered as TypeMember does;
// bitSize 0 means the whole value.
struct BitRange {
    uint32_t bitOffset = 0;
    uint32_t bitSize = 0;
};

// The value of type held in count bytes at bytes, in the target's byte
// order. Floats print as the shortest text that reads back to the same value
// ("26.285", "-0", "inf", "nan"); char arrays as an escaped string up to the
// first NUL; structs as "{a = 1, b = 2}"; arrays as "{1, 2}". Bytes missing
// at the end show as "<unavailable>".
std::string FormatValue(const uint8_t* bytes, size_t count, const TypeTable& types, TypeId type, bool bigEndian,
                        ValueFormat format, BitRange bits = {});

// "typed", "dec", "hex", "signed", "float", "bin", "char" to a format
// (Number has no word of its own).
// Returns 0, or -1 for any other word.
int ParseValueFormat(const char* word, ValueFormat* format);
