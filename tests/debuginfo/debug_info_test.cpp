// The index over the compiler-built fixtures: which variables it lists and
// under which names, paths into them and the errors of bad paths.
#include <gtest/gtest.h>

#include <algorithm>

#include "debuginfo_support.h"

namespace {

// Runs each test once per compiler fixture, the parameter being the fixture's file name. Some
// tests read that name to tell clang or big-endian builds apart.
class FixtureIndex : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        loaded_ = LoadFixture(GetParam());
        ASSERT_EQ(loaded_->status, 0);
        ASSERT_TRUE(loaded_->info->HasDebugInfo());
    }
    // The reference is valid as long as loaded_ lives, which also owns the file bytes behind the
    // index.
    const DebugInfo& Info() const { return *loaded_->info; }
    std::unique_ptr<LoadedInfo> loaded_;
};

// Every variable of the sources with a fixed address, under the names the
// sources give them: C++ scopes, function scopes, and unit prefixes where a
// static's name is shared (two init.c in different folders need the folder).
TEST_P(FixtureIndex, ListsEveryVariableUnderItsQualifiedName)
{
    const char* expected[] = {
        "motor", "flags", "word", "grid", "cfg", "sine_table", "matrix", "pump", "level", "on_fault", "banner",
        "ratio", "temperature", "neg_zero", "infinity", "big", "negative_big", "ready", "small", "byte", "counters",
        "pkt", "long_buffer", "history", "variables.c::s_level", "unit_b.c::s_level", "drv/init.c::s_mode", "app/init.c::s_mode",
        "count_calls::calls", "app::motor", "app::detail::depth", "Tick::calls", "tick", "derived",
        "(anonymous namespace)::hidden", "bump_counter::counter",
    };
    std::vector<std::string> names;
    for (const DebugVariable& v : Info().Variables())
        names.push_back(v.name);
    for (const char* name : expected)
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // Together with the search above, the equal count rules out extra and duplicate entries, so a
    // variable added to the fixture sources must be added to the list too.
    EXPECT_EQ(names.size(), std::size(expected)) << ::testing::PrintToString(names);
    for (const DebugVariable& v : Info().Variables()) {
        EXPECT_NE(v.address, 0u) << v.name;
        EXPECT_NE(v.unit.find("src/"), std::string::npos) << v.name << " in " << v.unit;
    }
}

// The linker dropped this one: its entry is in the file, at address 0.
TEST_P(FixtureIndex, LeavesOutWhatTheLinkerDropped)
{
    const std::string marker = "dropped_by_linker";
    const auto& bytes = loaded_->bytes;
    // First proves that the name is in the file. Otherwise the null result below would also pass
    // with a fixture that never contained the variable.
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()), bytes.end());
    EXPECT_EQ(Info().Find(marker), nullptr);
}

TEST_P(FixtureIndex, TypesKeepTheirRealSizesAndEnumerators)
{
    const DebugVariable* pump = Info().Find("pump");
    ASSERT_NE(pump, nullptr);
    // Strip removes typedef names and leaves the type beneath, as the two on_fault checks further
    // down show.
    const Type* t = Info().Types().Get(Info().Types().Strip(pump->type));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, TypeKind::Enum);
    EXPECT_EQ(TypeName(Info().Types(), pump->type), "enum pump_state");
    // GCC packs enums into a byte on this target, clang does not; the index
    // takes whatever the unit says.
    EXPECT_EQ(t->byteSize, GetParam().rfind("clang", 0) == 0 ? 4u : 1u);
    const auto fault = std::find_if(t->enumerators.begin(), t->enumerators.end(),
                                    [](const TypeEnumerator& e) { return e.name == "PUMP_FAULT"; });
    ASSERT_NE(fault, t->enumerators.end());
    // Read as a signed byte, 200 would come out as -56.
    EXPECT_EQ(fault->value, 200);

    const DebugVariable* grid = Info().Find("grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(TypeName(Info().Types(), grid->type), "struct sample[4][3]");
    // Dimensions are listed outermost first, as in the C declaration: 4 rows of 3.
    EXPECT_EQ(Info().Types().Dimensions(grid->type), (std::vector<uint64_t>{4, 3}));
    EXPECT_EQ(TypeName(Info().Types(), Info().Find("on_fault")->type), "handler_fn");
    EXPECT_EQ(TypeName(Info().Types(), Info().Types().Strip(Info().Find("on_fault")->type)), "void (*)(int)");
    // Big-endian fixtures carry "_be_" in their names, such as gcc_be_dwarf4.elf.
    EXPECT_EQ(Info().BigEndian(), GetParam().find("_be_") != std::string::npos);
}

TEST_P(FixtureIndex, PathsResolveToTheirBytes)
{
    const DebugInfo& info = Info();
    // Base addresses differ from build to build and are taken from the index, so the table below
    // fixes only the offsets inside each variable.
    const uint32_t motor = info.Find("motor")->address;
    const uint32_t cfg = info.Find("cfg")->address;
    const uint32_t grid = info.Find("grid")->address;
    const uint32_t flags = info.Find("flags")->address;
    const uint32_t derived = info.Find("derived")->address;
    // Offsets as the C layout rules of the target give them.
    const struct {
        const char* path;
        // bitSize is 0 for anything but a bitfield. For a bitfield, size counts the bytes that
        // hold it: flags.wide has 12 bits in the 2 bytes starting at flags + 1. Array offsets
        // multiply out by element size: grid[3][2].x is 3 rows of 12 bytes plus 2 samples of 4,
        // which is 44, and cfg.channels[2].gain is 12 + 2 * 12 = 36.
        uint32_t address, size, bitSize;
    } cases[] = {
        {"motor.speed_rpm", motor, 2, 0},
        {"motor.duty", motor + 4, 4, 0},
        {"motor.half.hi", motor + 18, 2, 0},  // through an anonymous union
        {"motor.raw", motor + 16, 4, 0},
        {"cfg.channels[2].gain", cfg + 36, 4, 0},
        {"cfg.channels[0]", cfg + 12, 12, 0},
        {"cfg.name[11]", cfg + 11, 1, 0},
        {"grid[3][2].x", grid + 44, 2, 0},
        {"grid[1]", grid + 12, 12, 0},
        {"sine_table[7]", info.Find("sine_table")->address + 14, 2, 0},
        {"sine_table[0x7]", info.Find("sine_table")->address + 14, 2, 0},
        {"long_buffer[199]", info.Find("long_buffer")->address + 199, 1, 0},
        {"history[299]", info.Find("history")->address + 598, 2, 0},
        {"flags.ready", flags, 1, 1},
        {"flags.wide", flags + 1, 2, 12},
        {"derived.id", derived, 4, 0},  // a member of the base class
        {"derived.extra", derived + 4, 2, 0},
        {"unit_b.c::s_level", info.Find("unit_b.c::s_level")->address, 4, 0},
        {"app::motor.duty", info.Find("app::motor")->address + 4, 4, 0},
    };
    for (const auto& c : cases) {
        VariablePath p;
        std::string error;
        // A failed path ends the test here, because p holds nothing worth comparing after an
        // error.
        ASSERT_EQ(info.ResolvePath(c.path, &p, &error), 0) << c.path << ": " << error;
        EXPECT_EQ(p.address, c.address) << c.path;
        EXPECT_EQ(p.size, c.size) << c.path;
        EXPECT_EQ(p.bitSize, c.bitSize) << c.path;
        EXPECT_EQ(p.bigEndian, info.BigEndian()) << c.path;
    }
}

// Each message must quote the path as far as it was understood, so that a user can see which step
// was wrong. Index 3 of 3 elements and 200 of 200 are the first invalid ones and catch an
// off-by-one in the bounds check.
TEST_P(FixtureIndex, BadPathsNameThePartThatFailed)
{
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"motor.speed", "no member 'speed' in 'motor' (struct motor)"},
        {"cfg.channels[3].gain", "index 3 out of bounds for 'cfg.channels' (3 elements)"},
        {"long_buffer[200]", "index 200 out of bounds for 'long_buffer' (200 elements)"},
        {"motor.label.x", "'motor.label' is a pointer (const uint8_t *); paths do not follow pointers"},
        {"motor.label[0]", "'motor.label' is a pointer"},
        {"s_level", "'s_level' names several variables"},
        {"flags.ready.x", "'flags.ready' is a bitfield"},
        {"nothing.x", "no variable 'nothing'"},
        {"cfg[0]", "'cfg' (struct config) is not an array"},
        {"ratio.x", "'ratio' (double) has no members"},
        {"grid[1", "bad index after 'grid'"},
        {"grid[-1]", "bad index after 'grid'"},
        {"motor.", "a member name must follow 'motor.'"},
        {"pkt.data", "has no known size"},
        {"motor+1", "no variable 'motor+1'"},
    };
    for (const auto& c : cases) {
        VariablePath p;
        // Declared anew for each case, so text left by an earlier failure cannot satisfy the next
        // check.
        std::string error;
        EXPECT_EQ(Info().ResolvePath(c.path, &p, &error), -1) << c.path;
        // Only part of the message has to match, which is why some entries in the table are
        // shortened.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.path << ": " << error;
    }
}

// Checks where expansion stops: structs, and arrays of structs, are spelled out down to their
// members, while arrays of numbers stay a single row.
TEST_P(FixtureIndex, LeavesSpellOutStructsAndStopAtLongArrays)
{
    std::vector<std::string> paths;
    for (const LeafPath& l : Info().Leaves())
        paths.push_back(l.path);
    const auto has = [&](const char* p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
    EXPECT_TRUE(has("grid[3][2].y"));
    EXPECT_TRUE(has("cfg.channels[1].state"));
    EXPECT_TRUE(has("counters"));       // numbers: one row
    EXPECT_TRUE(has("matrix"));         // a 2-D array of numbers: one row
    EXPECT_TRUE(has("motor.half.lo"));  // through the anonymous union
    EXPECT_FALSE(has("counters[0]"));
    // A struct that was expanded gets no row of its own.
    EXPECT_FALSE(has("cfg"));

    // The argument limits how many elements an array may have and still be expanded. The limit is
    // inclusive: cfg.channels has exactly 3 elements and is still spelled out, while grid with 4
    // rows is not.
    std::vector<std::string> shortPaths;
    for (const LeafPath& l : Info().Leaves(3))
        shortPaths.push_back(l.path);
    // grid has 4 rows, more than 3: one row of its own, elements still reachable.
    EXPECT_NE(std::find(shortPaths.begin(), shortPaths.end(), "grid"), shortPaths.end());
    EXPECT_EQ(std::find(shortPaths.begin(), shortPaths.end(), "grid[0][0].x"), shortPaths.end());
    EXPECT_NE(std::find(shortPaths.begin(), shortPaths.end(), "cfg.channels[2].gain"), shortPaths.end());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureIndex, ::testing::ValuesIn(DebugFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so the part from the dot on is cut: gcc_dwarf2.elf becomes
                             // gcc_dwarf2.
                             return p.param.substr(0, p.param.find('.'));
                         });

TEST(FileWithoutDebugInfo, LoadsWithNoVariables)
{
    const std::string stripped = std::string(TAVRIN_SOURCE_DIR) + "/tests/elf/fixtures/firmware_stripped.elf";
    const auto loaded = LoadBytes(ReadFileBytes(stripped));
    // Missing debug information is a normal state: the load succeeds without a warning, and only a
    // path lookup reports it, with its own message instead of "no variable".
    EXPECT_EQ(loaded->status, 0);
    EXPECT_FALSE(loaded->info->HasDebugInfo());
    EXPECT_TRUE(loaded->info->Variables().empty());
    EXPECT_TRUE(loaded->warnings.empty());
    VariablePath p;
    std::string error;
    EXPECT_EQ(loaded->info->ResolvePath("motor.rpm", &p, &error), -1);
    EXPECT_NE(error.find("no debug information"), std::string::npos) << error;
}

TEST(FileWithoutDebugInfo, RefusesWhatIsNotElf32)
{
    // An empty buffer, the ELF magic with nothing after it, a header's worth of zeros, and a plain
    // text file. Unlike damaged debug sections, these must make the load itself fail.
    const std::vector<std::vector<uint8_t>> inputs = {
        {}, {0x7F, 'E', 'L', 'F'}, std::vector<uint8_t>(64, 0),
        ReadFileBytes(std::string(TAVRIN_SOURCE_DIR) + "/README.md"),
    };
    for (const auto& bytes : inputs)
        EXPECT_EQ(LoadBytes(bytes)->status, -1) << bytes.size();
}

TEST(DemoFirmware, EveryVariableIsTyped)
{
    const auto loaded = LoadBytes(ReadFileBytes(std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf"));
    ASSERT_EQ(loaded->status, 0);
    const DebugInfo& info = *loaded->info;
    // The expected names keep typedefs, qualifiers and array bounds as the source wrote them, so
    // int16_t must not turn into its underlying type.
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"temperature_c", "float"},          {"sine_value", "int16_t"},
        {"motor", "struct motor_status"},    {"tick_count", "volatile uint32_t"},
        {"sine_table", "const int16_t[64]"}, {"firmware_version", "const char[16]"},
    };
    for (const auto& c : cases) {
        const DebugVariable* v = info.Find(c.name);
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(TypeName(info.Types(), v->type), c.type) << c.name;
    }
    // Covers all variables of the demo, not only those in the table: each needs a resolved type.
    for (const DebugVariable& v : info.Variables())
        EXPECT_NE(v.type, NO_TYPE) << v.name;
}

}  // namespace
