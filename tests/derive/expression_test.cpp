// Expressions over watch rows, as an engineer writes them, against values
// worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "derive/expression.h"
#include "derive/path_names.h"

namespace {

// Both the value and the error tests compile against these rows. The names decide which paths
// exist, and the values go to Evaluate in the order Inputs() lists them. A dotted name, an array
// index and a :: name each have to be read as one path. Results in the table can be traced from
// here, as in 1500 * 2 / 60 = 50.
const std::map<std::string, double> kRows = {
    {"motor.rpm", 1500}, {"rpm_gain", 2},       {"cfg.gain[2]", 0.5}, {"unit_b.c::s_level", -3},
    {"flags", 0xB4},     {"sine_value", -2000}, {"x", 7},             {"big", 1e300},
};

struct Case {
    const char* text;
    double expected;  // NaN: not a number
};

class ExpressionValue : public ::testing::TestWithParam<Case> {};

TEST_P(ExpressionValue, IsWhatCWouldGive)
{
    const Case& c = GetParam();
    DerivedExpression e;
    std::string error;
    // The predicate tells which paths name a row, and "derived" is the name of the row being
    // defined. A failed compile ends the case here, before any value is looked up.
    ASSERT_EQ(e.Compile(c.text, [](const std::string& p) { return kRows.count(p) > 0; }, "derived", &error), 0)
        << c.text << ": " << error;
    // Evaluate gets bare numbers without names, so values[i] has to belong to Inputs()[i].
    std::vector<double> values;
    for (const std::string& path : e.Inputs())
        values.push_back(kRows.at(path));
    const double v = e.Evaluate(values.data());
    // NaN compares unequal even to itself, so it needs its own check.
    if (std::isnan(c.expected)) {
        EXPECT_TRUE(std::isnan(v)) << c.text << " gave " << v;
    } else {
        EXPECT_DOUBLE_EQ(v, c.expected) << c.text;
    }
}

const double NaN = std::nan("");

// With flags = 0xB4, "flags & 0x80 == 0x80" first turns 0x80 == 0x80 into 1, and 0xB4 & 1 is 0.
// The parenthesised form compares 0x80 with 0x80 and gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ExpressionValue,
    ::testing::Values(
        Case{"motor.rpm * rpm_gain / 60", 50},
        Case{"cfg.gain[2] * 10 + unit_b.c::s_level", 2},
        Case{"-x * 2", -14},
        Case{"2 + 3 * 4", 14},  // C precedence
        Case{"(2 + 3) * 4", 20},
        Case{"x % 4", 3},
        Case{"-x % 4", -3},  // fmod keeps the sign, as C's % does
        Case{"flags & 0x0F", 4},
        Case{"flags | 1", 0xB5},
        Case{"flags ^ 0xFF", 0x4B},  // ^ is XOR, not a power
        Case{"flags >> 4", 0xB},
        Case{"1 << 10", 1024},
        Case{"sine_value >> 1", -1000},  // an arithmetic shift of a negative value
        Case{"~0", -1},
        Case{"flags & 0x80 == 0x80", 0},  // == binds tighter than &, as in C
        Case{"(flags & 0x80) == 0x80", 1},
        Case{"1 << 64", NaN},  // undefined in C: not a number
        Case{"big & 1", NaN},  // outside 64 bits
        Case{"x > 5 && x < 8", 1},
        Case{"x < 5 || !x", 0},
        Case{"x >= 7", 1},
        Case{"x != 7", 0},
        Case{"abs(sine_value) / 1000", 2},
        Case{"max(x, 9) - min(x, 9)", 2},
        Case{"sqrt(x * x + 0)", 7},
        Case{"pow(2, 10)", 1024},
        Case{"atan2(1, 1) * 4", M_PI},
        Case{"1.5e3 + .5", 1500.5},
        Case{"x / 0", INFINITY}));

TEST(ExpressionErrors, SayWhatIsWrong)
{
    struct Bad {
        const char* text;
        const char* message;
    };
    // Each message is a fragment to be found in the error. Two lack their first letter, so they
    // match whether or not it is a capital.
    for (const Bad& b : {Bad{"motor.rpm * ", "nexpected end"}, Bad{"motor.speed + 1", "no row named motor.speed"},
                         Bad{"derived + 1", "refers to itself"}, Bad{"(x + 1", "arenthes"}, Bad{"x $ 2", "$"}}) {
        DerivedExpression e;
        std::string error;
        // The predicate accepts "derived" as a row, so that case can't be refused as a missing
        // one.
        EXPECT_EQ(e.Compile(b.text, [](const std::string& p) { return kRows.count(p) > 0 || p == "derived"; },
                            "derived", &error),
                  -1)
            << b.text;
        EXPECT_NE(error.find(b.message), std::string::npos) << b.text << ": " << error;
        // After a failed compile the result is NaN and the null values are not read.
        EXPECT_TRUE(std::isnan(e.Evaluate(nullptr)));
    }
}

// Paths become names the parser takes; functions and numbers stay.
TEST(RewritePaths, PathsAsWrittenFunctionsAndHexNumbers)
{
    // Numbers follow first appearance, and a repeated path reuses its own: motor.rpm is _r0 both
    // times. _rN stands for paths[N].
    const RewrittenExpression r = RewritePaths("sin(motor.rpm)+cfg.gain[2]*0x1F-motor.rpm+unit_b.c::s_level[3]");
    EXPECT_EQ(r.text, "sin(_r0)+_r1*31-_r0+_r2");
    EXPECT_EQ(r.paths, (std::vector<std::string>{"motor.rpm", "cfg.gain[2]", "unit_b.c::s_level[3]"}));
}

}  // namespace
