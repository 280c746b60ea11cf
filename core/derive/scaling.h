// A row's scaling: a fixed-point format, then a gain and an offset, and the
// unit the result is in. The value shown is (raw as Qm.n) * gain + offset.
#pragma once

#include <cstdint>
#include <string>

// Qm.n as TI writes it: a signed Qm.n takes 1 + m + n bits (Q15 is Q0.15,
// 16 bits), an unsigned UQm.n takes m + n bits. The value is the raw
// integer in those low bits of the row's bytes, sign-extended when signed,
// divided by 2^n; bits above them are not part of the number and are
// ignored.
struct FixedPoint {
    bool used = false;
    bool isSigned = true;
    int integerBits = 0;   // m
    int fractionBits = 0;  // n
    int Bits() const { return integerBits + fractionBits + (isSigned ? 1 : 0); }
};

struct Scaling {
    FixedPoint fixed;
    double gain = 1;
    double offset = 0;
    std::string unit;  // shown as "path [unit]"; empty for none
};

// Parses "Q15", "Q1.14", "UQ8.8" (either case). Returns 0, or -1 with
// *error. A format wider than 64 bits is refused.
int32_t ParseFixedPoint(const std::string& text, FixedPoint* out, std::string* error);

// Whether a row of sizeBytes can hold the format; nullptr when it can,
// else why not.
const char* CheckFixedPoint(const FixedPoint& format, uint32_t sizeBytes);

// The raw little-endian integer of a row's bytes read as the format.
double FixedPointValue(const FixedPoint& format, uint64_t raw);

// The scaled value of a row whose plain value is value and raw integer raw
// (used only with a fixed-point format).
double Scale(const Scaling& s, double value, uint64_t raw);

// The shortest text that reads back to the same double; empty for NaN and
// infinities, which a CSV cell cannot carry as a number.
std::string ShortestText(double value);
