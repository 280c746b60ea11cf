/*
 * Turns a format's text into bit counts, checks those against a row's width, and applies format,
 * gain and offset to a raw reading. Scale is where a reading enters: it calls FixedPointValue when
 * a format is in use and otherwise starts from the plain value. CheckFixedPoint is a separate step
 * that Scale does not repeat.
 */
#include "derive/scaling.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

int32_t ParseFixedPoint(const std::string& text, FixedPoint* out, std::string* error)
{
    FixedPoint f;
    f.used = true;
    size_t i = 0;
    if (i < text.size() && (text[i] == 'U' || text[i] == 'u')) {
        f.isSigned = false;
        ++i;
    }
    if (i >= text.size() || (text[i] != 'Q' && text[i] != 'q')) {
        *error = "a fixed-point format is Qn, Qm.n or UQm.n: " + text;
        return -1;
    }
    ++i;
    // from_chars takes a leading minus, so the sign is tested too; a number too large for int
    // comes back as an error. i moves only on success.
    auto number = [&](int* value) {
        const char* begin = text.data() + i;
        const char* end = text.data() + text.size();
        const std::from_chars_result r = std::from_chars(begin, end, *value);
        if (r.ec != std::errc() || r.ptr == begin || *value < 0)
            return false;
        i = static_cast<size_t>(r.ptr - text.data());
        return true;
    };
    int first = 0;
    if (!number(&first)) {
        *error = "a fixed-point format is Qn, Qm.n or UQm.n: " + text;
        return -1;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        int second = 0;
        if (!number(&second)) {
            *error = "a fixed-point format is Qn, Qm.n or UQm.n: " + text;
            return -1;
        }
        f.integerBits = first;
        f.fractionBits = second;
    } else {
        f.fractionBits = first;
    }
    if (i != text.size()) {
        *error = "a fixed-point format is Qn, Qm.n or UQm.n: " + text;
        return -1;
    }
    // The two counts are tested before their sum, so Bits() cannot overflow int. UQ0 has no bits
    // and is refused; Q0 has its sign bit alone and passes.
    if (f.integerBits > 64 || f.fractionBits > 64 || f.Bits() > 64 || f.Bits() == 0) {
        *error = "a fixed-point format takes 1 to 64 bits: " + text;
        return -1;
    }
    *out = f;
    return 0;
}

const char* CheckFixedPoint(const FixedPoint& format, uint32_t sizeBytes)
{
    if (format.used && static_cast<uint64_t>(format.Bits()) > uint64_t{sizeBytes} * 8)
        return "the fixed-point format has more bits than the row";
    return nullptr;
}

double FixedPointValue(const FixedPoint& format, uint64_t raw)
{
    const int bits = format.Bits();
    // A shift by 64 would be undefined, so a full-width format takes raw unmasked.
    uint64_t field = bits >= 64 ? raw : raw & ((uint64_t{1} << bits) - 1);
    double integer = 0;
    // Q15 with raw 0x8000: the top bit is set, so 65536 - 32768 gives -32768, and dividing by 2^15
    // gives -1.
    if (format.isSigned && bits < 64 && (field >> (bits - 1)) & 1)
        integer = -static_cast<double>((uint64_t{1} << bits) - field);
    else if (format.isSigned && bits == 64)
        integer = static_cast<double>(static_cast<int64_t>(field));
    else
        integer = static_cast<double>(field);
    return std::ldexp(integer, -format.fractionBits);
}

double Scale(const Scaling& s, double value, uint64_t raw)
{
    const double v = s.fixed.used ? FixedPointValue(s.fixed, raw) : value;
    return v * s.gain + s.offset;
}

std::string ShortestText(double value)
{
    if (!std::isfinite(value))
        return {};
    char text[32];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}
