/*
 * Computes the demo's wave variables from the step number alone and judges captures against them.
 * WaveAt is the base: Value picks one channel from it, Meets applies a trigger operator to that
 * value and the one before, and OracleMeets joins the two for a given sample of an arm.
 * CheckWaveCapture parses a CSV, compares each row with WaveAt, and then uses OracleMeets to prove
 * that the trigger sample is the first eligible one. Nothing here keeps state between calls, so
 * samples long gone from a capture buffer can still be judged.
 */
#include "wave_oracle.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

WaveValues WaveAt(uint32_t n)
{
    // The triangle has a period of 2000 steps: it climbs from -500 at t = 0 to 500 at t = 1000,
    // then falls to -499 at t = 1999.
    const uint32_t t = n % 2000;
    const int tri = t < 1000 ? static_cast<int>(t) - 500 : 1500 - static_cast<int>(t);
    WaveValues v;
    v.count = n;
    v.triangle = static_cast<int16_t>(tri);
    // Changes every 8 steps and wraps after 2048, since the cast keeps the low 8 bits: n = 1320
    // gives 165, or 0xA5.
    v.bits = static_cast<uint8_t>(n >> 3);
    // Quarters here and eighths in fine are exact in binary, so captured values can be compared
    // with == and no tolerance.
    v.level = static_cast<float>(tri) / 4.0f;
    // Every 1024th step stands out by 100: at n = 1024 the triangle is 476 and glitch is 576.
    v.glitch = tri + (n % 1024 == 0 ? 100 : 0);
    v.fine = tri / 8.0;
    return v;
}

const std::vector<std::string> kWaveChannels = {"wave_count", "wave_triangle", "wave_bits",
                                                "wave_level", "wave_glitch",   "wave_fine"};

// Some levels fall between two values on purpose: level steps from 50.25 to 50.5 past 50.3, and
// fine from -20 to -20.125 past -20.1. For glitch, a change above 50 happens only on entering or
// leaving a spike, as ordinary steps differ by 1.
const std::vector<TriggerCase> kTriggerCases = {
    {"wave_triangle", "==", "-123"},   {"wave_level", "==", "-12.5"},     {"wave_bits", "!=", "0"},
    {"wave_triangle", ">", "400"},     {"wave_fine", ">=", "31.25"},      {"wave_triangle", "<", "-400"},
    {"wave_bits", "<=", "3"},          {"wave_level", "rises", "50.3"},   {"wave_fine", "falls", "-20.1"},
    {"wave_triangle", "rises", "0"},   {"wave_glitch", "changes", "50"},  {"wave_bits", "all-set", "0xA5"},
    {"wave_bits", "all-clear", "0xF8"}, {"wave_level", "<", "-100"},
};

namespace {

// Returns the channel's value as a double, which holds 32-bit integers exactly. A name not matched
// above the last line is taken as wave_count.
double Value(const char* channel, uint32_t n)
{
    const WaveValues v = WaveAt(n);
    if (!std::strcmp(channel, "wave_triangle"))
        return v.triangle;
    if (!std::strcmp(channel, "wave_bits"))
        return v.bits;
    if (!std::strcmp(channel, "wave_level"))
        return v.level;
    if (!std::strcmp(channel, "wave_glitch"))
        return v.glitch;
    if (!std::strcmp(channel, "wave_fine"))
        return v.fine;
    return v.count;
}

bool Meets(const TriggerCase& c, double now, double before, bool havePrevious)
{
    const std::string op = c.op;
    // The text is parsed both as a level and as a mask, and the operator decides which one counts.
    const double level = std::strtod(c.value, nullptr);
    const uint64_t mask = std::strtoull(c.value, nullptr, 0);
    // Levels are compared in the channel's type: a float channel's level
    // is the float nearest to the text.
    const double typed = !std::strcmp(c.channel, "wave_level") ? static_cast<double>(static_cast<float>(level)) : level;
    if (op == "==") return now == typed;
    if (op == "!=") return now != typed;
    if (op == ">") return now > typed;
    if (op == ">=") return now >= typed;
    if (op == "<") return now < typed;
    if (op == "<=") return now <= typed;
    // An edge needs the earlier value strictly on the other side, while reaching the level is
    // enough for the new one: -1 to 0 rises through 0, but 0 to 1 does not. The first sample of an
    // arm has no predecessor and cannot fire.
    if (op == "rises") return havePrevious && before < typed && now >= typed;
    if (op == "falls") return havePrevious && before > typed && now <= typed;
    if (op == "changes") return havePrevious && std::fabs(now - before) > level;
    // The detour through int64_t gives a negative value its two's complement bits; converting a
    // negative double straight to an unsigned type is undefined.
    const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(now));
    if (op == "all-set") return (bits & mask) == mask;
    return (bits & mask) == 0;
}

std::vector<std::string> Split(const std::string& line, char sep)
{
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    // getline yields no empty piece after a final separator, so a CSV that ends in a line feed
    // gives exactly its header and rows.
    while (std::getline(in, cell, sep))
        out.push_back(cell);
    return out;
}

// One CSV row's fields, quotes taken off (RFC 4180).
std::vector<std::string> CsvCells(const std::string& line)
{
    // Starts with one empty cell, to which characters are added; a comma outside quotes opens the
    // next.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        // Two quotes inside a quoted field stand for one, and the second is skipped so that it
        // does not close the field.
        if (quoted && ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            out.back() += '"';
            ++i;
        } else if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ',' && !quoted) {
            out.emplace_back();
        } else {
            out.back() += ch;
        }
    }
    return out;
}

// "-0.000150000" as nanoseconds.
bool ParseNs(const std::string& text, int64_t* ns)
{
    // The sign is kept apart because a whole part of "-0" parses to 0 and would lose it.
    // "-0.000150000" gives whole 0 and frac 150000, hence -150000. Exactly nine decimals are
    // required, so that frac already counts nanoseconds.
    const bool negative = !text.empty() && text[0] == '-';
    const size_t dot = text.find('.');
    if (dot == std::string::npos || text.size() - dot - 1 != 9)
        return false;
    const int64_t whole = std::strtoll(text.substr(negative, dot - negative).c_str(), nullptr, 10);
    const int64_t frac = std::strtoll(text.substr(dot + 1).c_str(), nullptr, 10);
    *ns = (whole * 1000000000 + frac) * (negative ? -1 : 1);
    return true;
}

}  // namespace

bool OracleMeets(const TriggerCase& c, uint32_t n, uint32_t k, uint32_t decimation)
{
    // For k = 0 the earlier value is a placeholder that Meets ignores, as havePrevious is false.
    return Meets(c, Value(c.channel, n), k > 0 ? Value(c.channel, n - decimation) : 0, k > 0);
}

std::string CheckWaveCapture(const std::string& csv, const std::string& err, const TriggerCase& c, uint32_t pre,
                             uint32_t decimation, uint64_t periodNs, uint32_t capacity)
{
    std::ostringstream why;
    std::vector<std::string> lines = Split(csv, '\n');
    for (std::string& l : lines) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
    }
    std::string header = "time_s";
    for (const std::string& ch : kWaveChannels)
        header += "," + ch;
    if (lines.empty() || lines[0] != header)
        return "header " + (lines.empty() ? std::string() : lines[0]);
    if (lines.size() != capacity + 1u) {
        why << lines.size() - 1 << " rows, expected " << capacity;
        return why.str();
    }
    // The multiplication is done in 64 bits to avoid overflow. A capacity of 73 gives row 18 for
    // 25 percent and the last row, 72, for 100.
    const uint32_t triggerRow = static_cast<uint32_t>(uint64_t{capacity - 1} * pre / 100);
    uint32_t triggerN = 0;
    for (uint32_t i = 0; i < capacity; ++i) {
        const std::vector<std::string> cells = CsvCells(lines[i + 1]);
        if (cells.size() != 7)
            return "row " + std::to_string(i) + ": " + lines[i + 1];
        int64_t ns = 0;
        // Signed arithmetic, as rows before the trigger have negative times: row 0 with the
        // trigger at row 18, decimation 1 and 50000 ns per step is at -900000 ns.
        const int64_t expectNs = (static_cast<int64_t>(i) - triggerRow) * decimation * static_cast<int64_t>(periodNs);
        if (!ParseNs(cells[0], &ns) || ns != expectNs) {
            why << "row " << i << ": time " << cells[0] << ", expected " << expectNs << " ns";
            return why.str();
        }
        const uint32_t n = static_cast<uint32_t>(std::strtoul(cells[1].c_str(), nullptr, 10));
        // The first row fixes the trigger's step, and the rows after it must agree. Unsigned
        // wraparound makes the formula below hold past the trigger row too: with triggerN 1018 and
        // triggerRow 18, row 20 must be 1020.
        if (i == 0)
            triggerN = n + triggerRow * decimation;
        if (n != triggerN - (triggerRow - i) * decimation) {
            why << "row " << i << ": wave_count " << n << " out of step (a sample missing or out of order)";
            return why.str();
        }
        const WaveValues v = WaveAt(n);
        // A uint8_t is an unsigned char: its typed cell is the number and
        // the character ("34 '"'"), which strtoul reads up to the space.
        const std::string& bits = cells[3];
        const bool same = std::strtol(cells[2].c_str(), nullptr, 10) == v.triangle &&
                          std::strtoul(bits.c_str(), nullptr, 10) == v.bits &&
                          std::strtof(cells[4].c_str(), nullptr) == v.level &&
                          std::strtol(cells[5].c_str(), nullptr, 10) == v.glitch &&
                          std::strtod(cells[6].c_str(), nullptr) == v.fine;
        if (!same) {
            why << "row " << i << " (n = " << n << "): " << lines[i + 1];
            return why.str();
        }
    }
    // The trigger sample's number since the arm, from the command's note.
    const char* note = std::strstr(err.c_str(), "the trigger at sample ");
    if (!note)
        return "no trigger note on stderr: " + err;
    const uint32_t t = static_cast<uint32_t>(std::strtoul(note + std::strlen("the trigger at sample "), nullptr, 10));
    // The trigger sample has t samples before it in the arm, and triggerRow of them must be in the
    // buffer.
    if (t < triggerRow)
        return "the trigger came before the pre-trigger part was full";
    if (!OracleMeets(c, triggerN, t, decimation)) {
        why << "the trigger sample (n = " << triggerN << ") does not meet " << c.channel << " " << c.op << " "
            << c.value;
        return why.str();
    }
    // Every sample from the one that filled the pre-trigger part up to the
    // trigger, whether still in the buffer or not, must not meet it.
    for (uint32_t k = triggerRow; k < t; ++k) {
        const uint32_t n = triggerN - (t - k) * decimation;
        if (OracleMeets(c, n, k, decimation)) {
            why << "sample " << k << " of the arm (n = " << n << ") met the condition before the trigger sample " << t;
            return why.str();
        }
    }
    return {};
}
