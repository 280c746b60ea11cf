// The one resolver of targets, on the demo firmware: each form of name,
// with and without the debug information, and the failures with the part
// they name.
#include <gtest/gtest.h>

#include <map>

#include "debuginfo/target_resolver.h"
#include "debuginfo_support.h"

namespace {

std::unique_ptr<LoadedInfo> Demo()
{
    return LoadBytes(ReadFileBytes(TAVRIN_SOURCE_DIR "/firmware/demo.elf"));
}

struct Case {
    const char* text;
    bool symbols;  // the symbol list is there
    bool debug;    // the debug information is there
    int result;
    bool typed;
    TargetResolver::Failure failure;
    const char* why;  // part of *why on failure
};

TEST(TargetResolver, EachFormOfName)
{
    auto demo = Demo();
    ASSERT_EQ(demo->status, 0);
    // A symbol list of its own, where "shadow" lies apart from any variable
    // and "motor" agrees with the debug information.
    VariablePath motor;
    std::string why;
    ASSERT_EQ(demo->info->ResolvePath("motor", &motor, &why), 0) << why;
    const std::map<std::string, std::pair<uint32_t, uint32_t>> symbols = {
        {"motor", {motor.address, motor.size}}, {"shadow", {0x20001000, 4}}, {"odd.name", {0x20002000, 2}}};
    using F = TargetResolver::Failure;
    const std::vector<Case> cases = {
        {"0x20000000:4", false, false, 0, false, F::None, ""},
        {"0x1:0", true, true, 0, false, F::None, ""},
        {"0xZZ:4", true, true, -1, false, F::BadAddress, "not 0x and hex digits"},
        {"0x123456789:4", true, true, -1, false, F::BadAddress, "past 32 bits"},
        {"0x10:four", true, true, -1, false, F::BadAddress, "not a decimal number"},
        {"0x10:3000000000", true, true, -1, false, F::BadAddress, "too large"},
        {"motor", false, false, -1, false, F::NoSources, "no ELF file"},
        {"motor", true, true, 0, true, F::None, ""},       // a symbol, typed by the variable at its address
        {"motor", true, false, 0, false, F::None, ""},     // a symbol only
        {"motor", false, true, 0, true, F::None, ""},      // a variable only
        {"shadow", true, true, 0, false, F::None, ""},     // a symbol no variable types
        {"motor.rpm", true, true, 0, true, F::None, ""},
        {"motor.speed", true, true, -1, false, F::BadPath, "speed"},
        {"sine_table[3]", false, true, 0, true, F::None, ""},
        {"odd.name", true, true, 0, false, F::None, ""},   // not a path of the debug information: the symbol
        {"nothing_here", true, false, -1, false, F::UnknownSymbol, "unknown symbol"},
    };
    for (const Case& c : cases) {
        TargetResolver resolver;
        if (c.symbols)
            resolver.SetSymbols([&](const std::string& name, uint32_t* address, uint32_t* size) {
                const auto found = symbols.find(name);
                if (found == symbols.end())
                    return false;
                *address = found->second.first;
                *size = found->second.second;
                return true;
            });
        if (c.debug)
            resolver.AddDebugInfo(demo->info.get());
        ResolvedTarget t;
        TargetResolver::Failure failure = F::None;
        why.clear();
        EXPECT_EQ(resolver.Resolve(c.text, &t, &failure, &why), c.result) << c.text << ": " << why;
        EXPECT_EQ(failure, c.failure) << c.text;
        EXPECT_EQ(t.info != nullptr, c.typed) << c.text;
        if (c.result != 0) {
            EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
            continue;
        }
        if (c.typed) {
            VariablePath path;
            ASSERT_EQ(demo->info->ResolvePath(c.text, &path, &why), 0);
            EXPECT_EQ(t.address, path.address) << c.text;
            EXPECT_EQ(t.size, path.size) << c.text;
        } else if (symbols.count(c.text) != 0) {
            EXPECT_EQ(t.address, symbols.at(c.text).first) << c.text;
        }
    }
}

}  // namespace
