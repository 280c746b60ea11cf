/*
 * Ranks device paths in three steps: the group of the last path component, a natural comparison of
 * the whole path, then plain byte order. Each step decides only when the one before it ties, so
 * two paths rank equal only if identical, and the sorted result does not depend on the input
 * order.
 */
#include "serial/port_order.h"

#include <algorithm>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int GroupOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (base.starts_with("ttyUSB"))
        return 0;
    if (base.starts_with("ttyACM"))
        return 1;
    return 2;
}

// Compares runs of digits by value (any length: leading zeros are skipped and
// the longer run is the larger), everything else byte by byte. Returns <0, 0
// or >0; 0 also for "ttyS01" against "ttyS1", which the caller then breaks.
int NaturalCompare(std::string_view a, std::string_view b)
{
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (IsDigit(a[i]) && IsDigit(b[j])) {
            while (i < a.size() && a[i] == '0')
                ++i;
            while (j < b.size() && b[j] == '0')
                ++j;
            size_t ei = i;
            size_t ej = j;
            while (ei < a.size() && IsDigit(a[ei]))
                ++ei;
            while (ej < b.size() && IsDigit(b[ej]))
                ++ej;
            // No number is ever built, so long runs cannot overflow: 2 against 10 is one digit
            // against two, giving -1.
            if (ei - i != ej - j)
                return ei - i < ej - j ? -1 : 1;
            const int digits = a.substr(i, ei - i).compare(b.substr(j, ej - j));
            if (digits != 0)
                return digits;
            i = ei;
            j = ej;
            continue;
        }
        // Unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // The side with text left is larger: ttyS against ttyS1 gives 0 - 1 = -1.
    return (i < a.size()) - (j < b.size());
}

}  // namespace

bool PortPathLess(std::string_view a, std::string_view b)
{
    const int ga = GroupOf(a);
    const int gb = GroupOf(b);
    if (ga != gb)
        return ga < gb;
    const int natural = NaturalCompare(a, b);
    if (natural != 0)
        return natural < 0;
    return a < b;
}

void SortPortPaths(std::vector<std::string>* paths)
{
    std::sort(paths->begin(), paths->end(),
              [](const std::string& a, const std::string& b) { return PortPathLess(a, b); });
}
