/*
 * Rewrites an expression so that the parser sees plain variable names in place of row paths.
 * RewritePaths scans the text once from left to right: NumberEnd measures numbers and turns hex
 * into decimal, PathEnd measures names and paths, and other characters are copied as they are.
 * Each distinct path gets an index in order of first use, and InputName makes the variable name
 * from it. Syntax is not judged here; malformed text is passed on.
 */
#include "derive/path_names.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

bool NameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool NameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The end of a path that starts at i: a name, then any run of ".name",
// "::name" and "[digits]".
size_t PathEnd(const std::string& s, size_t i)
{
    while (i < s.size() && NameChar(s[i]))
        ++i;
    for (;;) {
        if (i + 1 < s.size() && s[i] == '.' && NameStart(s[i + 1])) {
            ++i;
        } else if (i + 2 < s.size() && s[i] == ':' && s[i + 1] == ':' && NameStart(s[i + 2])) {
            i += 2;
        } else if (i < s.size() && s[i] == '[') {
            size_t j = i + 1;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                ++j;
            // Without digits and a closing bracket this is no index: the path ends before the
            // opening bracket, which is then copied as ordinary text.
            if (j == i + 1 || j >= s.size() || s[j] != ']')
                return i;
            i = j + 1;
            continue;
        } else {
            return i;
        }
        while (i < s.size() && NameChar(s[i]))
            ++i;
    }
}

// A number starting at i (a digit, or '.' before one): its end. Hex
// literals are turned into decimal text in *decimal.
size_t NumberEnd(const std::string& s, size_t i, std::string* decimal)
{
    decimal->clear();
    if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        size_t j = i + 2;
        uint64_t value = 0;
        bool overflow = false;
        while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) {
            const int digit = std::isdigit(static_cast<unsigned char>(s[j])) ? s[j] - '0'
                                                                              : std::tolower(s[j]) - 'a' + 10;
            // Four more bits fit only while the top four are clear, so sixteen significant digits
            // pass and a seventeenth sets the flag.
            overflow |= value >> 60 != 0;
            value = value << 4 | static_cast<uint64_t>(digit);
            ++j;
        }
        if (j > i + 2 && !overflow) {
            *decimal = std::to_string(value);
            return j;
        }
        // Not a hex literal the parser can take: left for it to refuse.
        return j;
    }
    size_t j = i;
    while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.'))
        ++j;
    if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        size_t k = j + 1;
        if (k < s.size() && (s[k] == '+' || s[k] == '-'))
            ++k;
        // The exponent counts only with a digit in it: 1e-3 is one number, while 2e ends after the
        // 2 and the e is read as a name.
        if (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) {
            while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k])))
                ++k;
            j = k;
        }
    }
    return j;
}

}  // namespace

std::string InputName(size_t i) { return "_r" + std::to_string(i); }

RewrittenExpression RewritePaths(const std::string& s)
{
    RewrittenExpression out;
    std::string decimal;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        // Numbers are tested before names, so that the x1F of 0x1F and the e3 of 1e3 are not taken
        // for paths.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            const size_t end = NumberEnd(s, i, &decimal);
            out.text += decimal.empty() ? s.substr(i, end - i) : decimal;
            i = end;
            continue;
        }
        if (!NameStart(c)) {
            out.text += c;
            ++i;
            continue;
        }
        const size_t end = PathEnd(s, i);
        size_t after = end;
        while (after < s.size() && std::isspace(static_cast<unsigned char>(s[after])))
            ++after;
        const std::string path = s.substr(i, end - i);
        // A function is a plain name, without dot, colon or index, that has an opening parenthesis
        // after it; spaces may stand between, as in sin (x).
        const bool function = after < s.size() && s[after] == '(' &&
                              std::all_of(path.begin(), path.end(), NameChar);
        if (function) {
            out.text += path;
        } else {
            // A repeated path keeps its first index: a.b * 2 + a.b / c becomes _r0 * 2 + _r0 /
            // _r1, with a.b and c as the paths.
            auto found = std::find(out.paths.begin(), out.paths.end(), path);
            if (found == out.paths.end())
                found = out.paths.insert(out.paths.end(), path);
            out.text += InputName(static_cast<size_t>(found - out.paths.begin()));
        }
        i = end;
    }
    return out;
}
