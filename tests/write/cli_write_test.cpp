// tavrin-cli write against tavrin-sim on the demo firmware, through a real
// pseudo-terminal: writes read back by `tavrin-cli read`, refusals with their
// exit codes, checks made before anything is sent, and targets that do not
// take writes or do not answer at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "child_process.h"
#include "demo_extremes.h"
#include "elf/symbol_rows.h"
#include "responder_peer.h"
#include "link/connection.h"

namespace {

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

template <class T>
Bytes Le(T value)
{
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);  // the host is little-endian, as the demo target
    return b;
}

// The " = VALUE" that `read --format typed` puts at the end of each line.
std::vector<std::string> TypedValues(const std::string& out)
{
    std::vector<std::string> values;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        const size_t eq = line.rfind(" = ");
        values.push_back(eq == std::string::npos ? "<none: " + line + ">" : line.substr(eq + 3));
        at = end + 1;
    }
    return values;
}

struct TypedCase {
    const char* name;
    const char* target;  // a symbol or a path into one
    const char* text;
    Bytes expected;      // the bytes the target must then hold, in memory order
};

class WriteBaseType : public ::testing::TestWithParam<TypedCase> {};

// Each case writes a value as text and reads the bytes back with a second
// program, `tavrin-cli read`, so the write is checked by something that did
// not make it; the value printed must be what the typed read shows.
TEST_P(WriteBaseType, ReadBackShowsTheValue)
{
    const TypedCase& c = GetParam();
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());

    const ProcessResult written = RunProcess(Cli("write", sim.Port(), {c.target, c.text}));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.err, "");

    const ProcessResult raw = RunProcess(Cli("read", sim.Port(), {std::string(c.target)}));
    EXPECT_EQ(raw.exitCode, 0) << raw.err;
    const size_t value = raw.out.find(",= 0x");
    ASSERT_NE(value, std::string::npos) << raw.out;
    uint32_t shown = 0;
    for (size_t i = c.expected.size(); i-- > 0;)
        shown = shown << 8 | c.expected[i];
    char text[32];
    std::snprintf(text, sizeof text, ",= 0x%0*X", static_cast<int>(c.expected.size() * 2), shown);
    EXPECT_EQ(raw.out.substr(value, raw.out.find('\n') - value), text);

    const ProcessResult typed = RunProcess(Cli("read", sim.Port(), {"--format", "typed", c.target}));
    ASSERT_EQ(TypedValues(typed.out).size(), 1u) << typed.out;
    EXPECT_EQ(written.out, std::string(c.target) + " = " + TypedValues(typed.out)[0] + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Demo, WriteBaseType,
    ::testing::Values(TypedCase{"uint8_decimal", "led_state", "200", {200}},
                      TypedCase{"uint8_character", "operating_mode", "'A'", {0x41}},
                      TypedCase{"uint16_hex", "adc_raw", "0xABC", Le<uint16_t>(0xABC)},
                      TypedCase{"uint16_member", "motor.rpm", "65535", Le<uint16_t>(65535)},
                      TypedCase{"int16_negative", "sine_value", "-2000", Le<int16_t>(-2000)},
                      TypedCase{"int16_min_member", "motor.current_ma", "-32768", Le<int16_t>(-32768)},
                      TypedCase{"uint32_max", "boot_signature", "4294967295", Le<uint32_t>(4294967295u)},
                      TypedCase{"volatile_uint32", "tick_count", "0x10", Le<uint32_t>(16)},
                      TypedCase{"float", "temperature_c", "-3.25", Le<float>(-3.25f)},
                      TypedCase{"float_member", "motor.duty", "1e-3", Le<float>(1e-3f)},
                      TypedCase{"array_element", "sample_window[5]", "255", {255}}),
    [](const auto& info) { return std::string(info.param.name); });

// A struct or an array has no text of its own: hex digits in memory order.
class WriteAggregate : public ::testing::TestWithParam<const char*> {};

TEST_P(WriteAggregate, TakesHexDigitsInMemoryOrder)
{
    SimProcess sim({"--tick-ms", "0"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    const std::string name = GetParam();
    const Symbol s = Lookup(name);
    const Bytes value = Pattern(s.size, static_cast<uint8_t>(s.address));
    const ProcessResult written = RunProcess(Cli("write", sim.Port(), {name, Hex(value)}));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, name + " = " + Hex(value) + "\n");
    EXPECT_EQ(RunProcess(Cli("read", sim.Port(), {name})).out, ReadText(name, s, value));
}

INSTANTIATE_TEST_SUITE_P(Demo, WriteAggregate, ::testing::Values("motor", "sample_window"));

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
                      // The recorder's buffer ends the demo's RAM: its last byte and one more.
                      RefusedCase{"past_the_last_variable", At("recorder_buffer", 8191, 2), "ffff", "not writable"}),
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
        BeforeSendingCase{"const_array", {"sine_table", std::string(256, '0')}, "is const"},
        BeforeSendingCase{"const_element", {"sine_table[3]", "1"}, "is const (const int16_t)"},
        BeforeSendingCase{"const_struct", {"motor_defaults", std::string(32, '0')}, "is const"},
        BeforeSendingCase{"flash_address", {"0x08000000:4", "00000000"}, "read-only memory"},
        BeforeSendingCase{"uint8_300", {"led_state", "300"}, "300 does not fit uint8_t (0 to 255)"},
        BeforeSendingCase{"int16_too_low", {"sine_value", "-32769"}, "does not fit int16_t"},
        BeforeSendingCase{"text_for_an_integer", {"boot_signature", "ten"}, "\"ten\" is not a number"},
        BeforeSendingCase{"text_for_a_float", {"temperature_c", "warm"}, "is not a number for float"},
        BeforeSendingCase{"too_many_digits", {"motor", std::string(34, '0')}, "too many hex digits"},
        BeforeSendingCase{"too_few_digits", {"0x20000008:4", "123456"}, "too few hex digits"},
        BeforeSendingCase{"not_hex", {"0x20000008:1", "0x"}, "hex digits only"},
        BeforeSendingCase{"too_large_for_one_write", {"trace_buffer", std::string(1200, '0')}, "at most 504 bytes"},
        BeforeSendingCase{"size_zero", {"0x20000000:0", ""}, "at least one byte"},
        BeforeSendingCase{"unknown_symbol", {"no_such_variable", "00"}, "unknown target"},
        BeforeSendingCase{"unknown_member", {"motor.speed", "1"}, "speed"},
        BeforeSendingCase{"value_missing", {"led_state"}, "TARGET and a VALUE"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every writable demo variable at each of its extremes, written while the
// simulator's firmware runs: a trace_head past the buffer's end once took
// it down. It must still be running and counting ticks afterwards.
TEST(WriteExtremes, EveryWritableVariableAtItsExtremesLeavesTheFirmwareRunning)
{
    SimProcess sim({"--tick-ms", "1"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty());
    for (const std::string& name : kWritableDemoVariables) {
        const Symbol s = Lookup(name);
        for (const Bytes& bytes : ExtremeBytes(s.size)) {
            for (const RawWrite& w : RawWrites(s.address, bytes)) {
                // The firmware moves some of them at once: what it holds
                // afterwards is not the point here.
                const ProcessResult r = RunProcess(Cli("write", sim.Port(), {"--no-verify", w.target, w.hex}, false));
                ASSERT_EQ(r.exitCode, 0) << name << " " << w.target << " = " << w.hex << ": " << r.err;
            }
            usleep(25000);  // a few trace records with the value in place
        }
    }
    EXPECT_EQ(kill(sim.Pid(), 0), 0) << "the simulator has gone";
    const Symbol ticks = Lookup("tick_count");
    const std::string target = RawWrites(ticks.address, Bytes(4))[0].target;
    const ProcessResult first = RunProcess(Cli("read", sim.Port(), {target}, false));
    usleep(30000);
    const ProcessResult second = RunProcess(Cli("read", sim.Port(), {target}, false));
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_NE(first.out, second.out) << "tick_count no longer moves";
}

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

// Nobody at the other end of the line: the barrier reads that must go
// before the write are not answered, so the write is never sent.
TEST(WriteUnsupported, SilentLineIsNotAnswering)
{
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    const ProcessResult r = RunProcess(Cli("write", name, {"boot_signature", "00000000"}));
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("the target is not answering; nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("does not accept writes"), std::string::npos) << r.err;

    // What went out: read-memory requests only, never the write.
    fcntl(master, F_SETFL, O_NONBLOCK);
    Bytes sent(4096);
    const ssize_t n = read(master, sent.data(), sent.size());
    ASSERT_GT(n, 0);
    sent.resize(static_cast<size_t>(n));
    ASSERT_EQ(sent.size() % READ_REQUEST_SIZE, 0u);
    EXPECT_GE(sent.size() / READ_REQUEST_SIZE, static_cast<size_t>(BARRIER_ATTEMPTS));
    for (size_t at = 0; at < sent.size(); at += READ_REQUEST_SIZE)
        EXPECT_EQ(sent[at + 8], 0x02) << "request at byte " << at << " is a read";
    close(master);
    close(slave);
}

struct PeerCase {
    const char* name;
    PeerMode mode;
    std::string target;
    int exitCode;
    const char* message;
};

class WriteAgainstResponder : public ::testing::TestWithParam<PeerCase> {};

// The reference responder as the target, answering as told: the error is
// named on standard error and nothing is printed as a new value.
TEST_P(WriteAgainstResponder, ErrorIsShown)
{
    const PeerCase& c = GetParam();
    ResponderPeer peer(c.mode);
    ASSERT_FALSE(peer.Path().empty());
    const ProcessResult r = RunProcess(Cli("write", peer.Path(), {c.target, "abcd"}, false));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

std::string PeerTarget(uint32_t address)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X:2", address);
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Peers, WriteAgainstResponder,
    ::testing::Values(PeerCase{"wrong_length", PeerMode::WrongLength, PeerTarget(PEER_WRITABLE), 3, "wrong length"},
                      PeerCase{"outside_the_region", PeerMode::Responder, PeerTarget(PEER_RAM), 4, "not writable"},
                      PeerCase{"crossing_the_region_end", PeerMode::Responder,
                               PeerTarget(PEER_WRITABLE + PEER_WRITABLE_SIZE - 1), 4, "not writable"},
                      PeerCase{"reads_only", PeerMode::NoWrites, PeerTarget(PEER_WRITABLE), 3,
                               "does not accept writes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteAgainstResponder, WrittenInsideTheRegion)
{
    ResponderPeer peer(PeerMode::Responder);
    const ProcessResult r = RunProcess(Cli("write", peer.Path(), {PeerTarget(PEER_WRITABLE + 8), "abcd"}, false));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "0x" + PeerTarget(PEER_WRITABLE + 8).substr(2, 8) + " = abcd\n");
    EXPECT_EQ(peer.Ram(8 + PEER_WRITABLE - PEER_RAM, 2), (Bytes{0xAB, 0xCD}));
}

std::string FixturePath(const char* name)
{
    return std::string(TAVRIN_SOURCE_DIR) + "/tests/debuginfo/fixtures/" + name;
}

std::vector<std::string> FixtureCli(const std::string& command, const std::string& port, const std::string& elf,
                                    std::vector<std::string> rest)
{
    std::vector<std::string> argv = {CliPath(), command, "--port", port, "--timeout", "500", "--elf", elf};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

const std::vector<std::string> kFlagMembers = {"flags.ready", "flags.mode", "flags.trim", "flags.wide",
                                               "flags.tail",  "flags.split", "flags.rest"};

struct BitfieldCase {
    const char* member;
    const char* text;
    const char* shown;  // what the typed read shows for it afterwards
};

// The fixture firmwares (one of each byte order) served by the simulator:
// a bitfield is written by read-modify-write and its neighbours, sharing
// its bytes, keep their values.
class WriteBitfield : public ::testing::TestWithParam<std::tuple<const char*, BitfieldCase>> {};

TEST_P(WriteBitfield, NeighboursKeepTheirValues)
{
    const std::string elf = FixturePath(std::get<0>(GetParam()));
    const BitfieldCase& c = std::get<1>(GetParam());
    SimProcess sim({"--tick-ms", "0"}, elf);
    ASSERT_FALSE(sim.Port().empty());
    std::vector<std::string> readArgs = {"--format", "typed"};
    readArgs.insert(readArgs.end(), kFlagMembers.begin(), kFlagMembers.end());

    const std::vector<std::string> before = TypedValues(RunProcess(FixtureCli("read", sim.Port(), elf, readArgs)).out);
    ASSERT_EQ(before.size(), kFlagMembers.size());
    const ProcessResult written = RunProcess(FixtureCli("write", sim.Port(), elf, {c.member, c.text}));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, std::string(c.member) + " = " + c.shown + "\n");

    const std::vector<std::string> after = TypedValues(RunProcess(FixtureCli("read", sim.Port(), elf, readArgs)).out);
    ASSERT_EQ(after.size(), kFlagMembers.size());
    for (size_t i = 0; i < kFlagMembers.size(); ++i) {
        if (kFlagMembers[i] == c.member)
            EXPECT_EQ(after[i], c.shown);
        else
            EXPECT_EQ(after[i], before[i]) << kFlagMembers[i] << " changed by writing " << c.member;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WriteBitfield,
    ::testing::Combine(::testing::Values("gcc_dwarf4.elf", "gcc_be_dwarf4.elf"),
                       ::testing::Values(BitfieldCase{"flags.ready", "0", "0"}, BitfieldCase{"flags.mode", "2", "2"},
                                         BitfieldCase{"flags.trim", "-16", "-16"},
                                         BitfieldCase{"flags.wide", "4095", "4095"},
                                         BitfieldCase{"flags.split", "0x1FF", "511"},
                                         BitfieldCase{"flags.rest", "0", "0"})),
    [](const auto& info) {
        const std::string elf = std::get<0>(info.param);
        return elf.substr(0, elf.find('.')) + "_" + std::string(std::get<1>(info.param).member).substr(6) + "_" +
               std::to_string(info.index);
    });

struct FixtureCase {
    const char* name;
    const char* target;
    const char* text;
    const char* shown;  // printed by write and by the typed read
};

class WriteFixtureType : public ::testing::TestWithParam<std::tuple<const char*, FixtureCase>> {};

// Types the demo firmware lacks: enums by name, bool, double, 64-bit
// integers, and the same in the other byte order.
TEST_P(WriteFixtureType, TypedReadShowsTheValue)
{
    const std::string elf = FixturePath(std::get<0>(GetParam()));
    const FixtureCase& c = std::get<1>(GetParam());
    SimProcess sim({"--tick-ms", "0"}, elf);
    ASSERT_FALSE(sim.Port().empty());
    const ProcessResult written = RunProcess(FixtureCli("write", sim.Port(), elf, {c.target, c.text}));
    EXPECT_EQ(written.exitCode, 0) << written.err;
    EXPECT_EQ(written.out, std::string(c.target) + " = " + c.shown + "\n");
    // An 8-byte value is a value list of its own lines; the typed value
    // follows the last of them.
    const ProcessResult typed = RunProcess(FixtureCli("read", sim.Port(), elf, {"--format", "typed", c.target}));
    ASSERT_FALSE(TypedValues(typed.out).empty());
    EXPECT_EQ(TypedValues(typed.out).back(), c.shown) << typed.out;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, WriteFixtureType,
    ::testing::Combine(::testing::Values("gcc_dwarf4.elf", "gcc_be_dwarf4.elf"),
                       ::testing::Values(FixtureCase{"enum_name", "cfg.channels[1].state", "PUMP_FAULT", "PUMP_FAULT"},
                                         FixtureCase{"bool_false", "cfg.enabled", "false", "false"},
                                         FixtureCase{"double", "cfg.scale", "-2.5e-7", "-2.5e-07"},
                                         FixtureCase{"int64_min", "negative_big", "-9223372036854775808",
                                                     "-9223372036854775808"},
                                         FixtureCase{"uint64_max", "big", "18446744073709551615",
                                                     "18446744073709551615"},
                                         FixtureCase{"int32_member", "cfg.channels[2].offset", "-1", "-1"})),
    [](const auto& info) {
        const std::string elf = std::get<0>(info.param);
        return elf.substr(0, elf.find('.')) + "_" + std::get<1>(info.param).name;
    });

TEST(WriteFixtureChecks, RefusedBeforeSending)
{
    const std::string elf = FixturePath("gcc_dwarf4.elf");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"cfg.channels[0].state", "PUMP_BOOST"}, "not an enumerator of enum pump_state"},
        {{"cfg.enabled", "maybe"}, "true, false"},
        {{"flags.mode", "8"}, "0 to 7"},
        {{"flags.trim", "16"}, "-16 to 15"},
        // The byte after cfg.count (0x200003C0) is padding before the double.
        {{"0x200003C1:1", "00"}, "covers padding of cfg"},
        {{"0x200003C0:2", "0000"}, "covers padding of cfg"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {CliPath(), "write", "--port", "/nonexistent/tavrin-port", "--elf", elf};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const ProcessResult r = RunProcess(argv);
        EXPECT_EQ(r.exitCode, 1) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
    }
}

}  // namespace
