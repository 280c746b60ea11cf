/*
 * Compiles an expression over watch rows with muParser and evaluates it for one set of values at a
 * time. Compile has RewritePaths swap row paths for short variable names, checks each path, then
 * registers C's operators as functions on doubles and binds each variable to an element of
 * m_values. Evaluate copies the inputs into those elements and runs the parser. A successful
 * Compile must come first; until then, and after a failed one, Evaluate returns NaN.
 */
#include "derive/expression.h"

#include <muParser.h>

#include <cmath>
#include <limits>

#include "derive/path_names.h"

namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// C's precedence, lowest first, on the parser's numeric scale. Signs and
// ! bind tighter than every binary operator, as in C.
enum Precedence : int { OR = 1, AND, BIT_OR, BIT_XOR, BIT_AND, EQUALITY, RELATION, SHIFT, ADDITIVE, MULTIPLICATIVE };
constexpr int UNARY = 20;

// The integer part of v for the bit operators, false outside int64_t.
bool IntegerOf(double v, int64_t* out)
{
    // Written as a negated test so that NaN, which fails both comparisons, is refused as well;
    // casting it would be undefined. The cast drops the fraction toward zero: -2.7 gives -2.
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0))
        return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// Runs op on the integer parts, so 6.9 & 3 is 6 & 3 = 2. The result goes back to double, so one
// beyond 2^53 may be rounded.
template <class Op>
double Bits(double a, double b, Op op)
{
    int64_t x = 0, y = 0;
    if (!IntegerOf(a, &x) || !IntegerOf(b, &y))
        return NOT_A_NUMBER;
    return static_cast<double>(op(x, y));
}

double BitAnd(double a, double b) { return Bits(a, b, [](int64_t x, int64_t y) { return x & y; }); }
double BitOr(double a, double b) { return Bits(a, b, [](int64_t x, int64_t y) { return x | y; }); }
double BitXor(double a, double b) { return Bits(a, b, [](int64_t x, int64_t y) { return x ^ y; }); }
// Shifts of 64 or more, or negative, are not numbers: C leaves them undefined.
double ShiftLeft(double a, double b)
{
    int64_t x = 0, n = 0;
    if (!IntegerOf(a, &x) || !IntegerOf(b, &n) || n < 0 || n > 63)
        return NOT_A_NUMBER;
    return static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(x) << n));
}
double ShiftRight(double a, double b)
{
    int64_t x = 0, n = 0;
    if (!IntegerOf(a, &x) || !IntegerOf(b, &n) || n < 0 || n > 63)
        return NOT_A_NUMBER;
    return static_cast<double>(x >> n);  // arithmetic, as gcc does for signed values
}
double BitNot(double a)
{
    int64_t x = 0;
    return IntegerOf(a, &x) ? static_cast<double>(~x) : NOT_A_NUMBER;
}
double Add(double a, double b) { return a + b; }
double Subtract(double a, double b) { return a - b; }
double Multiply(double a, double b) { return a * b; }
double Divide(double a, double b) { return a / b; }
// fmod keeps the dividend's sign, -7 % 3 being -1, and gives NaN for a zero divisor.
double Remainder(double a, double b) { return std::fmod(a, b); }
double Equal(double a, double b) { return a == b; }
double NotEqual(double a, double b) { return a != b; }
double Less(double a, double b) { return a < b; }
double LessEqual(double a, double b) { return a <= b; }
double Greater(double a, double b) { return a > b; }
double GreaterEqual(double a, double b) { return a >= b; }
// Both operands arrive already computed, so nothing is short-circuited. NaN differs from 0 and
// counts as true.
double LogicalAnd(double a, double b) { return a != 0 && b != 0; }
double LogicalOr(double a, double b) { return a != 0 || b != 0; }
double LogicalNot(double a) { return a == 0; }
double Negate(double a) { return -a; }
double Plus(double a) { return a; }
double Power(double a, double b) { return std::pow(a, b); }
double Atan2(double y, double x) { return std::atan2(y, x); }

// The parser's message with the paths put back for the names it was given.
std::string ReadableMessage(std::string message, const std::vector<std::string>& paths)
{
    // Goes from the last name to the first, because _r1 is also the start of _r10 and would be
    // replaced inside it.
    for (size_t i = paths.size(); i-- > 0;) {
        const std::string name = InputName(i);
        // Resumes after the inserted path, so a path that contains the name itself is not replaced
        // again and again.
        for (size_t at = message.find(name); at != std::string::npos; at = message.find(name, at + paths[i].size()))
            message.replace(at, name.size(), paths[i]);
    }
    return message;
}

}  // namespace

struct DerivedExpression::Parser {
    mu::Parser parser;
};

DerivedExpression::DerivedExpression() : m_parser(std::make_unique<Parser>()) {}

// Defined here, where Parser is complete, as unique_ptr needs in order to delete it.
DerivedExpression::~DerivedExpression() = default;

int32_t DerivedExpression::Compile(const std::string& text, const std::function<bool(const std::string&)>& isRow,
                                   const std::string& ownName, std::string* error)
{
    // Cleared first, so every early return leaves an expression that lists no inputs and evaluates
    // to NaN.
    m_compiled = false;
    m_inputs.clear();
    const RewrittenExpression rewritten = RewritePaths(text);
    for (const std::string& path : rewritten.paths) {
        if (path == ownName) {
            *error = "refers to itself (" + path + ")";
            return -1;
        }
        if (!isRow(path)) {
            *error = "no row named " + path;
            return -1;
        }
    }
    // The library reports every fault by throwing; nothing of it escapes.
    try {
        // A new parser each time, so no variable of an earlier text stays bound to old storage of
        // m_values.
        m_parser = std::make_unique<Parser>();
        mu::Parser& p = m_parser->parser;
        // The library refuses to redefine its own operators while they are switched on.
        p.EnableBuiltInOprt(false);
        p.DefineOprt("||", LogicalOr, OR);
        p.DefineOprt("&&", LogicalAnd, AND);
        p.DefineOprt("|", BitOr, BIT_OR);
        p.DefineOprt("^", BitXor, BIT_XOR);
        p.DefineOprt("&", BitAnd, BIT_AND);
        p.DefineOprt("==", Equal, EQUALITY);
        p.DefineOprt("!=", NotEqual, EQUALITY);
        p.DefineOprt("<", Less, RELATION);
        p.DefineOprt("<=", LessEqual, RELATION);
        p.DefineOprt(">", Greater, RELATION);
        p.DefineOprt(">=", GreaterEqual, RELATION);
        p.DefineOprt("<<", ShiftLeft, SHIFT);
        p.DefineOprt(">>", ShiftRight, SHIFT);
        p.DefineOprt("+", Add, ADDITIVE);
        p.DefineOprt("-", Subtract, ADDITIVE);
        p.DefineOprt("*", Multiply, MULTIPLICATIVE);
        p.DefineOprt("/", Divide, MULTIPLICATIVE);
        p.DefineOprt("%", Remainder, MULTIPLICATIVE);
        p.DefineInfixOprt("-", Negate, UNARY);
        p.DefineInfixOprt("+", Plus, UNARY);
        p.DefineInfixOprt("!", LogicalNot, UNARY);
        p.DefineInfixOprt("~", BitNot, UNARY);
        p.DefineFun("pow", Power);
        p.DefineFun("atan2", Atan2);
        // Sized before the addresses are handed out: the parser keeps the pointers, so m_values
        // must not be resized while this parser is in use.
        m_values.assign(rewritten.paths.size(), 0.0);
        for (size_t i = 0; i < rewritten.paths.size(); ++i)
            p.DefineVar(InputName(i), &m_values[i]);
        p.SetExpr(rewritten.text);
        // Runs with each input at 0.0 and drops the result; 1 / x gives an infinity here, which is
        // no fault.
        p.Eval();  // parses now: a fault shows here, not at the first sample
    } catch (const mu::Parser::exception_type& e) {
        *error = ReadableMessage(e.GetMsg(), rewritten.paths);
        return -1;
    }
    m_inputs = rewritten.paths;
    m_compiled = true;
    return 0;
}

double DerivedExpression::Evaluate(const double* values)
{
    if (!m_compiled)
        return NOT_A_NUMBER;
    // Overwrites the bound elements in place; calls on one object share them and so must not
    // overlap.
    std::copy(values, values + m_values.size(), m_values.begin());
    try {
        return m_parser->parser.Eval();
    } catch (const mu::Parser::exception_type&) {
        return NOT_A_NUMBER;
    }
}
