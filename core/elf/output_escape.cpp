#include "output_escape.h"

#include <cstdint>
#include <cstring>

namespace {

void AppendHex(std::string& out, uint8_t byte)
{
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
}

// Length of the well-formed UTF-8 sequence of two or more bytes at p
// (n bytes left), or 0 when p does not start one. Overlong forms, UTF-16
// surrogates and code points past U+10FFFF are not well-formed.
size_t Utf8SequenceLength(const uint8_t* p, size_t n)
{
    const auto continuation = [&](size_t i) { return i < n && (p[i] & 0xC0) == 0x80; };
    if (p[0] >= 0xC2 && p[0] <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if (p[0] == 0xE0 && p[1] < 0xA0)
            return 0;  // overlong
        if (p[0] == 0xED && p[1] >= 0xA0)
            return 0;  // surrogate
        return 3;
    }
    if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if (p[0] == 0xF0 && p[1] < 0x90)
            return 0;  // overlong
        if (p[0] == 0xF4 && p[1] >= 0x90)
            return 0;  // past U+10FFFF
        return 4;
    }
    return 0;
}

}  // namespace

void AppendEscaped(std::string& out, const char* text, size_t length)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < length) {
        // Names are nearly always plain ASCII: copy such runs in one go.
        size_t run = i;
        while (run < length && p[run] >= 0x20 && p[run] < 0x7F && p[run] != '\\')
            ++run;
        if (run > i) {
            out.append(text + i, run - i);
            i = run;
            continue;
        }
        const uint8_t c = p[i];
        if (c == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        if (c == '\n' || c == '\t' || c == '\r') {
            out += '\\';
            out += c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
            ++i;
            continue;
        }
        const size_t sequence = c >= 0x80 ? Utf8SequenceLength(p + i, length - i) : 0;
        // U+0080..U+009F are C1 controls (0x9B starts a terminal command
        // on many terminals): escaped like the C0 ones.
        const bool c1Control = sequence == 2 && c == 0xC2 && p[i + 1] < 0xA0;
        if (sequence && !c1Control) {
            out.append(text + i, sequence);
            i += sequence;
            continue;
        }
        const size_t bytes = c1Control ? 2 : 1;
        for (size_t k = 0; k < bytes; ++k)
            AppendHex(out, p[i + k]);
        i += bytes;
    }
}

std::string Escaped(const char* text)
{
    std::string out;
    AppendEscaped(out, text, std::strlen(text));
    return out;
}
