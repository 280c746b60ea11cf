// A derived signal: an expression over other watch rows, compiled once per
// change and evaluated with each cycle's values.
//
// The language is C's arithmetic on doubles: + - * / % (fmod), comparisons
// (== != < <= > >=, giving 1 or 0), && || !, the bit operators & | ^ << >>
// and ~ on the values' integer parts (a value outside the 64-bit signed
// range gives NaN), the parser's functions (sin, cos, tan, asin, acos, atan,
// sinh, cosh, tanh, log, log2, log10, ln, exp, sqrt, sign, rint, abs, min,
// max, sum, avg) plus pow(x, y) and atan2(y, x), numbers in decimal, with an
// exponent, or in 0x hex, and the constants _pi and _e. Precedence follows C.
// Rows are named by their paths as written: motor.rpm * rpm_gain / 60.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DerivedExpression {
public:
    DerivedExpression();
    ~DerivedExpression();
    DerivedExpression(const DerivedExpression&) = delete;
    DerivedExpression& operator=(const DerivedExpression&) = delete;

    // Compiles text. isRow says whether a path names a row; ownName is the
    // derived row's own name, which the text may not use. Returns 0, or -1
    // with *error saying what is wrong (the parser's message, "no row named
    // X", "refers to itself").
    int32_t Compile(const std::string& text, const std::function<bool(const std::string&)>& isRow,
                    const std::string& ownName, std::string* error);

    // The rows the expression reads, in order of first use.
    const std::vector<std::string>& Inputs() const { return m_inputs; }

    // The value for inputs[i] = values[i] (Inputs().size() of them). NaN
    // when it is not a number: a division by zero gives an infinity, which
    // is returned as it is; the caller decides how to show both.
    double Evaluate(const double* values);

private:
    struct Parser;
    std::unique_ptr<Parser> m_parser;
    std::vector<std::string> m_inputs;
    std::vector<double> m_values;  // the parser reads the inputs from here
    bool m_compiled = false;
};
