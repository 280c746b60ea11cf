// The index against gdb-multiarch on the compiler-built fixtures: for every
// variable and every leaf member or element, the address, the size, the bit
// placement of bitfields and the formatted value of the initialised data
// must equal what gdb prints for the same file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <sstream>

#include "debuginfo/value_format.h"
#include "debuginfo_support.h"

namespace {

// How gdb spells a variable of ours: a unit prefix becomes 'file'::name,
// and names inside an anonymous namespace are quoted whole.
std::string GdbName(const DebugVariable& v)
{
    // The default is the name without its unit. That is enough for a variable whose listed name
    // carries no unit prefix.
    std::string plain = v.plainName;
    // Without the quotes gdb would read the parentheses and the blank as parts of an expression
    // instead of parts of a name.
    if (plain.find("(anonymous namespace)") != std::string::npos)
        plain = "'" + plain + "'";
    // Equal names mean there is no unit prefix. This return must come before the subtraction
    // below, which would wrap around for equal lengths and take the whole name for a unit.
    if (v.name == v.plainName)
        return plain;
    // The 2 is the length of "::". For "hostile.c::dup" with the plain name "dup" that gives 14 -
    // 3 - 2 = 9 characters, "hostile.c", and the result is 'hostile.c'::dup.
    const std::string unit = v.name.substr(0, v.name.size() - v.plainName.size() - 2);
    return "'" + unit + "'::" + plain;
}

// Makes one shell word of any text by single-quoting it. The names from GdbName bring quotes of
// their own, so this is needed for ordinary commands too.
std::string Quote(const std::string& s)
{
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word opened again: it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs gdb once over the file with every command in turn and returns what
// each printed on standard output (empty when gdb refused it).
std::vector<std::string> RunGdb(const std::string& file, const std::vector<std::string>& commands)
{
    // These settings bring gdb's text to the form FormatValue writes, since most kinds of value
    // are compared as strings. Width 0 stops line wrapping, null-stop ends a char array at its
    // first NUL, the unlimited settings stop runs being folded and long arrays being cut, and the
    // ASCII charsets make bytes above 127 print as octal escapes. -nx keeps a user's init file
    // from changing any of it.
    std::string line = "gdb-multiarch -nx -batch -ex 'set width 0' -ex 'set print null-stop on'"
                       " -ex 'set print repeats unlimited' -ex 'set print elements unlimited'"
                       " -ex 'set target-charset ASCII' -ex 'set host-charset ASCII'";
    // A marker line goes before each command and one more after the last, so n commands give n + 1
    // markers and n blocks. A refused command writes its message to the discarded error stream and
    // leaves an empty block, which keeps the later answers at their places.
    for (const std::string& c : commands)
        line += " -ex 'echo @@\\n' -ex " + Quote(c);
    line += " -ex 'echo @@\\n' " + Quote(file) + " 2>/dev/null";
    int status = -1;
    // The status is checked without ending the function. If gdb did not run, the list comes back
    // short and the callers' size checks stop the test.
    const std::string out = ShellOutput(line, &status);
    EXPECT_EQ(status, 0) << "gdb-multiarch did not run (install it: scripts/setup.sh deps)";
    std::vector<std::string> blocks;
    size_t at = out.find("@@\n");
    while (at != std::string::npos) {
        const size_t next = out.find("@@\n", at + 3);
        // The closing marker has no successor and only ends the block before it, so what follows
        // it is dropped.
        if (next == std::string::npos)
            break;
        // The 3 is the length of the marker with its newline. The next marker both ends this block
        // and starts the following one.
        blocks.push_back(out.substr(at + 3, next - at - 3));
        at = next;
    }
    return blocks;
}

// "$7 = (int *) 0x20000004 <s_level>\n" -> "(int *) 0x20000004 <s_level>"
std::string ValueText(const std::string& block)
{
    // The first " = " ends gdb's history number. Later ones belong to the value: "$3 = {rpm =
    // 1500}" gives "{rpm = 1500}". An empty block, from a refused command, stays empty.
    const size_t eq = block.find(" = ");
    std::string v = eq == std::string::npos ? block : block.substr(eq + 3);
    while (!v.empty() && v.back() == '\n')
        v.pop_back();
    return v;
}

// Takes the first hex number because gdb prints the address ahead of the symbol in angle brackets.
// Returns false and leaves *value alone when there is none, which is how the test notices a name
// gdb does not know.
bool FirstHex(const std::string& text, uint64_t* value)
{
    static const std::regex hex("0x[0-9a-fA-F]+");
    std::smatch m;
    if (!std::regex_search(text, m, hex))
        return false;
    *value = std::strtoull(m.str().c_str(), nullptr, 16);
    return true;
}

// Looks through typedefs and qualifiers, so a typedef of float counts as float. An id without a
// table entry counts as no float.
bool IsFloatType(const TypeTable& types, TypeId id)
{
    const Type* t = types.Get(types.Strip(id));
    return t && t->kind == TypeKind::Base && t->encoding == BaseEncoding::Float;
}

// Pointers are told apart because gdb adds the pointer's type and often a symbol to the number, so
// their texts cannot be compared whole.
bool IsPointerType(const TypeTable& types, TypeId id)
{
    const Type* t = types.Get(types.Strip(id));
    return t && t->kind == TypeKind::Pointer;
}

// Where a bitfield lies: the byte counted from the start of the variable, the first bit within
// that byte, and the width in bits.
struct BitPlace {
    uint64_t byte = 0;
    uint32_t bit = 0, bits = 0;
};

// The bitfield lines of "ptype /o": "/*      1: 1   |       4 */    unsigned int wide : 12;"
std::map<std::string, BitPlace> BitfieldsOf(const std::string& ptype)
{
    // The sample line above gives byte 1, bit 1, name "wide" and width 12. An ordinary member has
    // no "byte:bit" pair in its comment and so does not match.
    static const std::regex line(R"(/\*\s*(\d+):\s*(\d+)\s*\|\s*\d+\s*\*/.*\b(\w+) : (\d+);)");
    std::map<std::string, BitPlace> out;
    std::istringstream in(ptype);
    std::string l;
    // Entries are keyed by the bare member name, without the path to it. Of two bitfields with one
    // name inside the same variable, the later line is kept.
    while (std::getline(in, l)) {
        std::smatch m;
        if (std::regex_search(l, m, line))
            out[m[3]] = {std::stoull(m[1]), static_cast<uint32_t>(std::stoul(m[2])),
                         static_cast<uint32_t>(std::stoul(m[4]))};
    }
    return out;
}

class GdbOracle : public ::testing::TestWithParam<std::string> {};

// Collects the questions for one gdb run, since starting gdb per leaf would be slow, then reads
// the answers back with a single cursor in the order they were asked.
TEST_P(GdbOracle, AddressesSizesBitsAndValuesAgree)
{
    const std::string path = DebugFixturePath(GetParam());
    const auto loaded = LoadFixture(GetParam());
    ASSERT_EQ(loaded->status, 0);
    const DebugInfo& info = *loaded->info;
    // With no variables the loops below would compare nothing.
    ASSERT_FALSE(info.Variables().empty());
    const std::vector<LeafPath> leaves = info.Leaves();

    // Per variable: address, size, ptype /o; per leaf: address, size, value.
    std::vector<std::string> commands;
    // Three commands per variable, then three per leaf. The reading loops step by three in this
    // same order, so a command added here needs the same change there.
    for (const DebugVariable& v : info.Variables()) {
        const std::string g = GdbName(v);
        commands.push_back("print &" + g);
        commands.push_back("print sizeof(" + g + ")");
        commands.push_back("ptype /o " + g);
    }
    for (const LeafPath& leaf : leaves) {
        const DebugVariable& v = info.Variables()[leaf.variable];
        // A leaf's path starts with its variable's name, which is swapped for gdb's spelling:
        // "hostile.c::dup.hi" becomes 'hostile.c'::dup followed by ".hi".
        const std::string g = GdbName(v) + leaf.path.substr(v.name.size());
        // gdb refuses the address of a bitfield. The block still takes its place in the output,
        // and the comparison takes the bitfield branch instead of reading it.
        commands.push_back("print &(" + g + ")");
        commands.push_back("print sizeof(" + g + ")");
        commands.push_back("print " + g);
    }
    const std::vector<std::string> out = RunGdb(path, commands);
    // The loops index the answers without further checks, so there must be exactly one block per
    // command.
    ASSERT_EQ(out.size(), commands.size());

    size_t at = 0;
    // Keyed by the variable's index. The presence of a key also records that gdb could name the
    // variable, even when its map of bitfields is empty.
    std::map<size_t, std::map<std::string, BitPlace>> bitfields;
    for (size_t i = 0; i < info.Variables().size(); ++i) {
        const DebugVariable& v = info.Variables()[i];
        uint64_t address = 0;
        if (!FirstHex(ValueText(out[at]), &address)) {
            // gdb cannot name some function-static locals (clang's, when the
            // function was inlined); its symbol lookup must still name the
            // variable at our address.
            ASSERT_NE(v.plainName.find("::"), std::string::npos) << "gdb does not know " << v.name;
            char query[64];
            // For an address at the start of a symbol gdb prints the bare name, and for one inside
            // it the name, a plus sign and the distance. The check for '+' below therefore proves
            // that the address is the start.
            std::snprintf(query, sizeof query, "info symbol 0x%X", v.address);
            const std::vector<std::string> symbol = RunGdb(path, {query});
            // The last part of the name is searched for as a substring, because the linker's
            // symbol may have more text around it. The assertion above guarantees that "::" is
            // there to be found.
            const std::string base = v.plainName.substr(v.plainName.rfind("::") + 2);
            ASSERT_EQ(symbol.size(), 1u);
            EXPECT_NE(symbol[0].find(base), std::string::npos) << v.name << ": " << symbol[0];
            EXPECT_EQ(symbol[0].find('+'), std::string::npos) << v.name << ": " << symbol[0];
            // Steps over this variable's three answers and leaves no key in the bitfield map, so
            // its leaves are skipped later.
            at += 3;
            continue;
        }
        EXPECT_EQ(address, v.address) << v.name;
        EXPECT_EQ(ValueText(out[at + 1]), std::to_string(v.size)) << v.name;
        bitfields[i] = BitfieldsOf(out[at + 2]);
        at += 3;
    }

    size_t compared = 0;
    for (const LeafPath& leaf : leaves) {
        const DebugVariable& v = info.Variables()[leaf.variable];
        const std::string addressText = ValueText(out[at]);
        const std::string sizeText = ValueText(out[at + 1]);
        const std::string valueText = ValueText(out[at + 2]);
        // Advanced before the skips below, so that a skipped leaf still uses up its three answers.
        at += 3;
        if (!bitfields.count(leaf.variable))
            continue;  // gdb cannot name the variable (see above)
        VariablePath resolved;
        std::string error;
        // A leaf of size 0 is listed but must be refused by ResolvePath.
        ASSERT_EQ(info.ResolvePath(leaf.path, &resolved, &error), leaf.size ? 0 : -1) << leaf.path << ": " << error;
        if (leaf.size == 0)
            continue;  // a flexible array member: nothing to read
        EXPECT_EQ(resolved.address, leaf.address) << leaf.path;
        if (resolved.bitSize) {
            // ptype names only the member, so the path is cut after its last dot.
            const std::string member = leaf.path.substr(leaf.path.rfind('.') + 1);
            const auto& places = bitfields[leaf.variable];
            const auto place = places.find(member);
            ASSERT_NE(place, places.end()) << leaf.path << " is no bitfield in gdb's ptype /o";
            // The leaf's address is that of the byte holding the field's first bit. For the sample
            // line of BitfieldsOf the difference must be 1, with bit offset 1 and width 12.
            EXPECT_EQ(place->second.byte, uint64_t{leaf.address} - v.address) << leaf.path;
            EXPECT_EQ(place->second.bit, resolved.bitOffset) << leaf.path;
            EXPECT_EQ(place->second.bits, resolved.bitSize) << leaf.path;
        } else {
            uint64_t address = 0;
            ASSERT_TRUE(FirstHex(addressText, &address)) << leaf.path << ": " << addressText;
            EXPECT_EQ(address, leaf.address) << leaf.path;
            EXPECT_EQ(sizeText, std::to_string(leaf.size)) << leaf.path;
        }

        // Nothing runs here: both sides read the initial contents out of the same file.
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(BytesAtAddress(loaded->bytes, resolved.address, resolved.size, &bytes)) << leaf.path;
        const std::string ours = FormatValue(bytes.data(), bytes.size(), info.Types(), resolved.type,
                                             resolved.bigEndian, ValueFormat::Typed,
                                             BitRange{resolved.bitOffset, resolved.bitSize});
        if (IsFloatType(info.Types(), leaf.type)) {
            // gdb prints 9 or 17 digits, we print the shortest text that
            // reads back: equal when both read back to the same number.
            if (resolved.size == 4) {
                // NaN compares unequal to itself, hence the second condition. The sign is checked
                // separately because 0 == -0 would hide a lost minus.
                const float a = std::strtof(ours.c_str(), nullptr), b = std::strtof(valueText.c_str(), nullptr);
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << leaf.path << ": " << ours << " vs "
                                                                        << valueText;
                EXPECT_EQ(std::signbit(a), std::signbit(b)) << leaf.path;
            } else {
                const double a = std::strtod(ours.c_str(), nullptr), b = std::strtod(valueText.c_str(), nullptr);
                EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << leaf.path << ": " << ours << " vs "
                                                                        << valueText;
                EXPECT_EQ(std::signbit(a), std::signbit(b)) << leaf.path;
            }
        } else if (IsPointerType(info.Types(), leaf.type)) {
            // Only the numbers are compared: ours is "0x20000004" where gdb writes "(int *)
            // 0x20000004 <s_level>".
            uint64_t a = 0, b = 0;
            ASSERT_TRUE(FirstHex(ours, &a) && FirstHex(valueText, &b)) << leaf.path;
            EXPECT_EQ(a, b) << leaf.path;
        } else {
            // Integers, enums, bools, characters and strings must agree character for character.
            EXPECT_EQ(ours, valueText) << leaf.path;
        }
        ++compared;
    }
    // Shows that questions and answers were walked in step to the very end.
    EXPECT_EQ(at, commands.size());
    // Keeps the skips above from emptying the test unnoticed. With 5 leaves at least 3 must be
    // compared.
    EXPECT_GT(compared, leaves.size() / 2) << "most leaves must have been compared with gdb";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GdbOracle, ::testing::ValuesIn(DebugFixtures()),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                             // Test names may not contain a dot, so the file name is cut at its
                             // first one. Two fixtures that differ only after that dot would
                             // clash.
                             std::string n = p.param.substr(0, p.param.find('.'));
                             return n;
                         });

}  // namespace
