// Expressions name watch rows by their paths as written (motor.rpm,
// cfg.gain[2], unit_b.c::s_level); the expression parser takes only names
// of [A-Za-z0-9_]. This rewrites an expression's text: each path becomes
// _r0, _r1, ... in order of first use, hex literals (0x1F) become decimal,
// and everything else is kept.
#pragma once

#include <string>
#include <vector>

struct RewrittenExpression {
    std::string text;                // for the parser
    std::vector<std::string> paths;  // paths[i] is _ri in text
};

// Names that stay as they are when they stand before '(' : the parser's
// functions. Any other name is a path.
RewrittenExpression RewritePaths(const std::string& expression);

// The parser's name for input i.
std::string InputName(size_t i);
