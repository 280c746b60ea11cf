// The cells of tavrin-cli watch's CSV for the demo firmware's targets: typed
// where the debug information knows the target, raw numbers or memory-order
// hex otherwise, and the typed text of a struct or string quoted in its row.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/csv_writer.h"
#include "link_options.h"
#include "read_target.h"
#include "watch_cells.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDemoElf = TAVRIN_SOURCE_DIR "/firmware/demo.elf";

// motor_status {rpm 1500, current_ma -437, state 2, fault 1, ramp_step 25,
// run_ticks 0x01020304, duty 0.5f}, little-endian as the Cortex-M holds it.
const Bytes kMotor = {0xDC, 0x05, 0x4B, 0xFE, 0x02, 0x01, 0x19, 0x00,
                      0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x00, 0x3F};
const Bytes kVersion = {'f', 'w', ',', '"', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct CellCase {
    const char* target;
    Bytes bytes;
    CellFormat format;
    const char* cell;
};

const std::vector<CellCase> kCells = {
    // A float: its value typed and in dec, its bits in hex.
    {"temperature_c", {0x00, 0x00, 0xAC, 0x41}, CellFormat::Typed, "21.5"},
    {"temperature_c", {0x00, 0x00, 0xAC, 0x41}, CellFormat::Decimal, "21.5"},
    {"temperature_c", {0x00, 0x00, 0xAC, 0x41}, CellFormat::Hex, "0x41AC0000"},
    // A signed 16-bit value below zero: with its sign typed and in dec.
    {"sine_value", {0x3C, 0xFF}, CellFormat::Typed, "-196"},
    {"sine_value", {0x3C, 0xFF}, CellFormat::Decimal, "-196"},
    {"sine_value", {0x3C, 0xFF}, CellFormat::Hex, "0xFF3C"},
    {"sine_table[40]", {0x7A, 0xFA}, CellFormat::Typed, "-1414"},
    // Struct members by path.
    {"motor.rpm", {0xDC, 0x05}, CellFormat::Typed, "1500"},
    {"motor.current_ma", {0x4B, 0xFE}, CellFormat::Typed, "-437"},
    {"motor.duty", {0x00, 0x00, 0x00, 0x3F}, CellFormat::Typed, "0.5"},
    {"motor.run_ticks", {0x04, 0x03, 0x02, 0x01}, CellFormat::Hex, "0x01020304"},
    // A whole struct: its members when typed, its bytes otherwise.
    {"motor", kMotor, CellFormat::Typed,
     "{rpm = 1500, current_ma = -437, state = 2 '\\002', fault = 1 '\\001', ramp_step = 25, run_ticks = 16909060, "
     "duty = 0.5}"},
    {"motor", kMotor, CellFormat::Decimal, "DC054BFE02011900040302010000003F"},
    {"motor", kMotor, CellFormat::Hex, "DC054BFE02011900040302010000003F"},
    // A char array: an escaped string when typed, its bytes otherwise.
    {"firmware_version", kVersion, CellFormat::Typed, "fw,\\\"1"},
    // One-byte integers are their number in a cell, not a character.
    {"motor.state", {0x02}, CellFormat::Typed, "2"},
    {"led_state", {0x00}, CellFormat::Typed, "0"},
    {"sample_window[3]", {0xFE}, CellFormat::Typed, "254"},
    {"firmware_version", kVersion, CellFormat::Hex, "66772C22310000000000000000000000"},
    // Raw targets: 1, 2, 4 and 8 bytes are little-endian numbers, typed or
    // not; any other size is hex digits in memory order.
    {"0x20000004:4", {0x00, 0x00, 0xAC, 0x41}, CellFormat::Typed, "1101791232"},
    {"0x20000004:4", {0x00, 0x00, 0xAC, 0x41}, CellFormat::Decimal, "1101791232"},
    {"0x20000004:4", {0x00, 0x00, 0xAC, 0x41}, CellFormat::Hex, "0x41AC0000"},
    {"0x20000000:1", {0xFE}, CellFormat::Typed, "254"},
    {"0x20000000:2", {0x3C, 0xFF}, CellFormat::Typed, "65340"},
    {"0x20000000:8", {1, 0, 0, 0, 0, 0, 0, 0x80}, CellFormat::Typed, "9223372036854775809"},
    {"0x20000000:8", {1, 0, 0, 0, 0, 0, 0, 0x80}, CellFormat::Hex, "0x8000000000000001"},
    {"0x10:3", {0xB5, 0xB4, 0xB7}, CellFormat::Typed, "B5B4B7"},
    {"0x10:3", {0xB5, 0xB4, 0xB7}, CellFormat::Hex, "B5B4B7"},
    {"0x10:16", kMotor, CellFormat::Typed, "DC054BFE02011900040302010000003F"},
};

const char* FormatName(CellFormat f)
{
    return f == CellFormat::Typed ? "typed" : f == CellFormat::Decimal ? "dec" : "hex";
}

TEST(WatchCells, EachTargetKindInEachFormat)
{
    std::vector<std::string> texts;
    for (const CellCase& c : kCells)
        texts.push_back(c.target);
    ReadTypes types("watch");
    std::vector<ReadTarget> targets;
    std::string why;
    ASSERT_EQ(ResolveTargets({kDemoElf.c_str()}, texts, &targets, &why, &types), 0) << why;
    ASSERT_EQ(targets.size(), kCells.size());
    for (size_t i = 0; i < kCells.size(); ++i) {
        const CellCase& c = kCells[i];
        // The case's bytes must be what watch would read for the target.
        EXPECT_EQ(targets[i].size, c.bytes.size()) << c.target;
        EXPECT_EQ(WatchCellText(types, i, c.bytes.data(), c.bytes.size(), c.format), c.cell)
            << c.target << " --format " << FormatName(c.format);
    }
}

// The debug information decides, file by file: a big-endian target's typed
// values read in its order while raw targets stay little-endian numbers, and
// a file without debug information leaves its symbols raw.
TEST(WatchCells, TheFilesDebugInformationDecides)
{
    struct Case {
        const char* file;  // under tests/elf/fixtures/
        const char* target;
        Bytes bytes;
        std::string cell;
    };
    std::string fortyFive;
    for (int i = 0; i < 45; ++i)
        fortyFive += "A0";
    const std::vector<Case> cases = {
        {"firmware_dwarf4.elf", "tick_counter", {0x00, 0x01, 0x00, 0x00}, "256"},
        {"firmware_dwarf4.elf", "Motor", {0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0x01, 0x03, 0x00},
         "{speed = -1, current_ma = 300, mode = 3 '\\003', fault = 0 '\\000'}"},
        {"firmware_be.elf", "tick_counter", {0x00, 0x00, 0x01, 0x00}, "256"},
        {"firmware_be.elf", "Motor.current_ma", {0xFE, 0xD4}, "-300"},
        {"firmware_be.elf", "0x20000010:4", {0x00, 0x00, 0x01, 0x00}, "65536"},
        {"firmware_be.elf", "Motor", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x2C, 0x03, 0x00},
         "{speed = -1, current_ma = 300, mode = 3 '\\003', fault = 0 '\\000'}"},
        // No debug information: a 4-byte symbol is a little-endian number,
        // a 45-byte one its bytes.
        {"hostapp.elf", "host_counter", {0x2C, 0x2C, 0x2C, 0x2C}, "741092396"},
        {"hostapp.elf", "completed.0", {0x05}, "5"},
        {"hostapp.elf", "_start", Bytes(45, 0xA0), fortyFive},
    };
    for (const Case& c : cases) {
        const std::string file = std::string(TAVRIN_SOURCE_DIR "/tests/elf/fixtures/") + c.file;
        ReadTypes types("watch");
        std::vector<ReadTarget> targets;
        std::string why;
        ASSERT_EQ(ResolveTargets({file.c_str()}, {c.target}, &targets, &why, &types), 0) << c.file << ": " << why;
        ASSERT_EQ(targets.at(0).size, c.bytes.size()) << c.file << ": " << c.target;
        EXPECT_EQ(WatchCellText(types, 0, c.bytes.data(), c.bytes.size(), CellFormat::Typed), c.cell)
            << c.file << ": " << c.target;
    }
}

std::string ReadAll(std::FILE* f)
{
    std::string text;
    std::rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    return text;
}

// The typed text of a struct holds commas and a string holds quotes: the
// row quotes those cells and doubles the quotes, so it still has one field
// per target.
TEST(WatchCells, TypedTextIsQuotedInTheRow)
{
    const std::vector<std::string> texts = {"motor", "firmware_version", "temperature_c"};
    ReadTypes types("watch");
    std::vector<ReadTarget> targets;
    std::string why;
    ASSERT_EQ(ResolveTargets({kDemoElf.c_str()}, texts, &targets, &why, &types), 0) << why;
    std::vector<WatchItem> items;
    for (size_t i = 0; i < targets.size(); ++i)
        items.push_back({texts[i], targets[i].address, targets[i].size});
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CsvWriter writer(out, items, [&types](size_t i, const WatchItem&, const uint8_t* b, size_t n) {
        return WatchCellText(types, i, b, n, CellFormat::Typed);
    });
    ASSERT_EQ(writer.WriteHeader(), 0);
    SampleCycle cycle;
    cycle.timeUs = 2500000;
    cycle.cells = {{0, 1, true, 0, {2500000, kMotor}},
                   {1, 2, true, 0, {2500100, kVersion}},
                   {2, 3, true, 0, {2500100, {0x00, 0x00, 0xAC, 0x41}}}};
    writer.OnCycle(cycle);
    ASSERT_EQ(writer.Flush(), 0);
    EXPECT_EQ(ReadAll(out),
              "time_s,motor,firmware_version,temperature_c\r\n"
              "2.500000,\"{rpm = 1500, current_ma = -437, state = 2 '\\002', fault = 1 '\\001', ramp_step = 25, "
              "run_ticks = 16909060, duty = 0.5}\",\"fw,\\\"\"1\",21.5\r\n");
    std::fclose(out);
}

}  // namespace
