// The number a watched value stands for, for the plot and the min/max
// columns: integers, enums, bools, pointers and floats of up to 8 bytes,
// bitfields included. Aggregates and strings have none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "debuginfo/type_model.h"
#include "debuginfo/value_format.h"

// Returns 0 with *value, or -1 when the type is not a number or the bytes
// fall short of it.
int NumericValue(const uint8_t* bytes, size_t count, const TypeTable& types, TypeId type, bool bigEndian,
                 BitRange bits, double* value);
