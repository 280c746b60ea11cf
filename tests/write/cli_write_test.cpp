// tavrin-cli write against tavrin-sim on the demo firmware, through a real
// pseudo-terminal: writes read back by `tavrin-cli read`, refusals with their
// exit codes, checks made before anything is sent, and targets that do not
// take writes or do not answer at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "elf/symbol_rows.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Symbol {
    uint32_t address = 0;
    uint32_t size = 0;
};

Symbol Lookup(const std::string& name)
{
    SymbolRows rows;
    ElfLoadResult result;
    EXPECT_EQ(LoadElfSymbols(rows, DemoElfPath().c_str(), &result), 0);
    for (int i = 0; i < rows.Count(); ++i) {
        if (name == rows.Name(i))
            return {rows.Address(i), rows.Size(i)};
    }
    ADD_FAILURE() << "no symbol " << name;
    return {};
}

std::string Hex(const Bytes& bytes)
{
    std::string out;
    char d[3];
    for (uint8_t b : bytes) {
        std::snprintf(d, sizeof d, "%02x", b);
        out += d;
    }
    return out;
}

// Distinct bytes per case, so that a write landing on the wrong variable or
// in the wrong order shows.
Bytes Pattern(uint32_t size, uint8_t seed)
{
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(seed + 37 * i + 1);
    return b;
}

// What `tavrin-cli read` prints for bytes at a symbol, as the watch shows it.
std::string ReadText(const std::string& name, const Symbol& s, const Bytes& data)
{
    char text[160];
    std::snprintf(text, sizeof text, "%s(%u) = 0x%08X", name.c_str(), s.size, s.address);
    std::string out = text;
    if (data.size() == 1 || data.size() == 2 || data.size() == 4) {
        uint32_t value = 0;
        for (size_t i = data.size(); i-- > 0;)
            value = value << 8 | data[i];
        std::snprintf(text, sizeof text, ",= 0x%0*X\n", static_cast<int>(data.size() * 2), value);
        return out + text;
    }
    out += ",Value List:\n";
    for (size_t i = 0; i < data.size(); ++i) {
        std::snprintf(text, sizeof text, "%02X ", data[i]);
        out += text;
        if (i % 8 == 7)
            out += "\n";
    }
    return out + "\n";
}

std::vector<std::string> Cli(const std::string& command, const std::string& port, std::vector<std::string> rest,
                             bool withElf = true)
{
    std::vector<std::string> argv = {CliPath(), command, "--port", port, "--timeout", "500"};
    if (withElf) {
        argv.push_back("--elf");
        argv.push_back(DemoElfPath());
    }
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

struct BaseTypeCase {
    const char* symbol;
    const char* type;  // as the firmware declares it
};

class WriteBaseType : public ::testing::TestWithParam<BaseTypeCase> {};

// Each case writes through the tool and reads back with a second program,
// `tavrin-cli read`, so the write is checked by something that did not make it.
TEST_P(WriteBaseType, ReadBackShowsTheWrittenBytes)
{
    const BaseTypeCase& c = GetParam();
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const Symbol s = Lookup(c.symbol);
    const Bytes value = Pattern(s.size, static_cast<uint8_t>(s.address));

    const ProcessResult written = RunProcess(Cli("write", sim.Port(), {c.symbol, Hex(value)}));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, std::string(c.symbol) + " = " + Hex(value) + "\n");
    EXPECT_EQ(written.err, "");

    const ProcessResult read = RunProcess(Cli("read", sim.Port(), {c.symbol}));
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, ReadText(c.symbol, s, value)) << c.type;
}

INSTANTIATE_TEST_SUITE_P(Demo, WriteBaseType,
                         ::testing::Values(BaseTypeCase{"led_state", "uint8_t"}, BaseTypeCase{"adc_raw", "uint16_t"},
                                           BaseTypeCase{"sine_value", "int16_t"},
                                           BaseTypeCase{"boot_signature", "uint32_t"},
                                           BaseTypeCase{"tick_count", "volatile uint32_t"},
                                           BaseTypeCase{"temperature_c", "float"},
                                           BaseTypeCase{"sample_window", "uint8_t[16]"},
                                           BaseTypeCase{"motor", "struct motor_status"}),
                         [](const auto& info) { return std::string(info.param.symbol); });

// A raw target, written in memory order and read back the same way.
TEST(WriteRaw, AddressTargetTakesMemoryOrder)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const Symbol s = Lookup("boot_signature");
    char target[32];
    std::snprintf(target, sizeof target, "0x%08X:4", s.address);
    const ProcessResult written = RunProcess(Cli("write", sim.Port(), {target, "3412cdab"}, false));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    const ProcessResult read = RunProcess(Cli("read", sim.Port(), {"boot_signature"}));
    EXPECT_EQ(read.out, ReadText("boot_signature", s, {0x34, 0x12, 0xCD, 0xAB}));
}

struct RefusedCase {
    const char* name;
    std::string target;
    std::string value;
    const char* message;
};

class WriteRefused : public ::testing::TestWithParam<RefusedCase> {};

// The simulator refuses what lies outside the firmware's RAM variables; the
// tool exits 4 and the bytes stay as they were.
TEST_P(WriteRefused, ExitsFourAndChangesNothing)
{
    const RefusedCase& c = GetParam();
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const std::string readTarget = c.target.substr(0, c.target.find(':')) + ":" +
                                   std::to_string(c.value.size() / 2);
    const ProcessResult before = RunProcess(Cli("read", sim.Port(), {readTarget}, false));
    ASSERT_EQ(before.exitCode, 0) << before.err;

    // No --elf: the tool cannot tell flash from RAM, the target must.
    const ProcessResult written = RunProcess(Cli("write", sim.Port(), {c.target, c.value}, false));
    EXPECT_EQ(written.exitCode, 4) << written.err;
    EXPECT_NE(written.err.find(c.message), std::string::npos) << written.err;
    EXPECT_EQ(written.out, "");
    EXPECT_EQ(RunProcess(Cli("read", sim.Port(), {readTarget}, false)).out, before.out);
}

std::string At(const char* symbol, int offset, int size)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X:%d", Lookup(symbol).address + offset, size);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Demo, WriteRefused,
    ::testing::Values(RefusedCase{"constant_in_flash", At("sine_table", 0, 2), "0100", "not writable"},
                      RefusedCase{"code", At("main", 0, 2), "00bf", "not writable"},
                      RefusedCase{"peripheral", "0x40013800:4", "00000000", "not writable"},
                      // trace_buffer is the last variable: its last byte and one more.
                      RefusedCase{"past_the_last_variable", At("trace_buffer", 599, 2), "ffff", "not writable"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BeforeSendingCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class WriteCheckedFirst : public ::testing::TestWithParam<BeforeSendingCase> {};

// These fail before the port is opened: the port given does not even exist,
// so an exit of 1 (not 2) shows that nothing was sent.
TEST_P(WriteCheckedFirst, RefusedBeforeAnythingIsSent)
{
    const BeforeSendingCase& c = GetParam();
    std::vector<std::string> argv = {CliPath(), "write", "--port", "/nonexistent/tavrin-port", "--elf",
                                     DemoElfPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ProcessResult r = RunProcess(argv);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Values, WriteCheckedFirst,
    ::testing::Values(
        BeforeSendingCase{"const_symbol", {"sine_table", std::string(256, '0')}, "read-only memory"},
        BeforeSendingCase{"const_struct", {"motor_defaults", std::string(32, '0')}, "read-only memory"},
        BeforeSendingCase{"flash_address", {"0x08000000:4", "00000000"}, "read-only memory"},
        BeforeSendingCase{"too_many_digits", {"led_state", "123"}, "too many hex digits"},
        BeforeSendingCase{"too_few_digits", {"boot_signature", "123456"}, "too few hex digits"},
        BeforeSendingCase{"not_hex", {"led_state", "0x"}, "hex digits only"},
        BeforeSendingCase{"too_large_for_one_write", {"trace_buffer", std::string(1200, '0')}, "1 to 504 bytes"},
        BeforeSendingCase{"size_zero", {"0x20000000:0", ""}, "1 to 504 bytes"},
        BeforeSendingCase{"unknown_symbol", {"no_such_variable", "00"}, "unknown symbol"},
        BeforeSendingCase{"value_missing", {"led_state"}, "TARGET and a VALUE"}),
    [](const auto& info) { return std::string(info.param.name); });

// A firmware without write support ignores the request: the 1-byte read
// that follows is answered, and the tool says what that means.
TEST(WriteUnsupported, TargetThatIgnoresWritesIsNamed)
{
    SimProcess sim({"--tick-ms", "0", "--no-writes"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const ProcessResult before = RunProcess(Cli("read", sim.Port(), {"boot_signature"}));
    const ProcessResult r = RunProcess(Cli("write", sim.Port(), {"boot_signature", "00000000"}));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("the target does not accept writes"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(RunProcess(Cli("read", sim.Port(), {"boot_signature"})).out, before.out);
}

// Nobody at the other end of the line: neither the write nor the read that
// follows it is answered.
TEST(WriteUnsupported, SilentLineIsNotAnswering)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const ProcessResult r = RunProcess(Cli("write", name, {"boot_signature", "00000000"}));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("the target is not answering"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("does not accept writes"), std::string::npos) << r.err;

    // What went out: one write-memory request, then one 1-byte read.
    fcntl(master, F_SETFL, O_NONBLOCK);
    Bytes sent(1024);
    const ssize_t n = read(master, sent.data(), sent.size());
    ASSERT_GT(n, 0);
    sent.resize(static_cast<size_t>(n));
    ASSERT_EQ(sent.size(), 22u + 18u);
    EXPECT_EQ(sent[8], 0x03) << "write command first";
    EXPECT_EQ(sent[22 + 8], 0x02) << "then a read";
    EXPECT_EQ(sent[22 + 10], 0x01) << "of one byte";
    close(master);
    close(slave);
}

}  // namespace
