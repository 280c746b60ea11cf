// Text from a file (symbol names, paths, trace lines) made safe to print:
// every byte that would break a line, add a column or reach the terminal as
// a control is written as a backslash escape instead.
//
//   backslash          \\              (so that the form reads back unambiguously)
//   line feed, tab, CR \n  \t  \r
//   other C0 controls, DEL, C1 controls (U+0080..U+009F in UTF-8),
//   and every byte that is not part of well-formed UTF-8
//                      \xHH  (two lower-case hex digits per byte)
//
// Everything else, printable ASCII and well-formed UTF-8, passes unchanged.
#pragma once

#include <cstddef>
#include <string>

void AppendEscaped(std::string& out, const char* text, size_t length);
std::string Escaped(const char* text);
