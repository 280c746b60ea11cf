// A generated index for the variables pane: `count` top-level names built
// from a seed-free pattern (so a brute-force search can rebuild each one),
// every seventh a struct with a scalar member, an enum member and an array
// member of four elements. Every fifth entry is not a variable (a function)
// and every third is in flash, for the options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "watch/variable_source.h"

// Builds the names once in the constructor and works out every other property from the entry's
// index. A node's handle carries that index above its low byte and the kind of node in the low
// byte, which Children reads to decide what lies below; Member passes the index on and sets the
// new kind. The static functions give a test the same answers without an instance.
class GeneratedSource : public VariableSource {
public:
    explicit GeneratedSource(uint32_t count) : m_count(count)
    {
        m_names.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
            m_names.push_back(NameOf(i));
    }

    // NameOf(12) is "unit12_Motor_12". The index at the end keeps names distinct.
    static std::string NameOf(uint32_t i)
    {
        static const char* const kWords[] = {"Speed", "temp", "Pump_State", "rxBuf", "tick", "Motor", "adc"};
        return "unit" + std::to_string(i % 997) + "_" + kWords[i % 7] + "_" + std::to_string(i);
    }
    // Remainder 5 also selects "Motor" in NameOf, so the structs are exactly the entries with that
    // word.
    static bool IsStruct(uint32_t i) { return i % 7 == 5; }
    static bool IsVariable(uint32_t i) { return i % 5 != 0; }
    static bool InRam(uint32_t i) { return i % 3 != 0; }
    // Entries lie 16 bytes apart, more than the largest size of 12. Entry 5 is at 0x20000050,
    // entry 3 at 0x08000030.
    static uint32_t Address(uint32_t i) { return (InRam(i) ? 0x20000000u : 0x08000000u) + i * 16; }

    uint32_t TopCount() const override { return m_count; }
    // The view points into m_names, so it must not outlive the source.
    std::string_view TopName(uint32_t index) const override { return m_names[index]; }
    bool TopIsVariable(uint32_t index) const override { return IsVariable(index); }
    bool TopInRam(uint32_t index) const override { return InRam(index); }

    bool TopExpandable(uint32_t index) const override { return IsStruct(index); }

    VariableNode Top(uint32_t index) const override
    {
        VariableNode node;
        node.label = m_names[index];
        node.path = node.label;
        node.address = Address(index);
        node.size = IsStruct(index) ? 12 : 4;
        node.type = IsStruct(index) ? "struct motor" : "uint32_t";
        node.expandable = IsStruct(index);
        // Widened before the shift, or large indices would lose their top bits. The low byte is
        // left 0, the kind of a top-level node.
        node.handle = uint64_t{index} << 8;
        return node;
    }

    std::vector<VariableNode> Children(const VariableNode& parent) const override
    {
        std::vector<VariableNode> out;
        const uint64_t kind = parent.handle & 0xFF;
        if (kind == 0 && parent.expandable) {
            out.push_back(Member(parent, ".speed", "uint16_t", 0, 2, 1, false));
            out.push_back(Member(parent, ".state", "enum pump_state", 2, 1, 2, false));
            out.push_back(Member(parent, ".samples", "int16_t[4]", 4, 8, 3, true));
        } else if (kind == 3) {
            // Elements get kind 4, which neither branch handles, so they have no children.
            for (int e = 0; e < 4; ++e) {
                const std::string label = "[" + std::to_string(e) + "]";
                out.push_back(Member(parent, label.c_str(), "int16_t", static_cast<uint32_t>(e) * 2, 2, 4, false));
            }
        }
        return out;
    }

private:
    static VariableNode Member(const VariableNode& parent, const char* label, const char* type, uint32_t offset,
                               uint32_t size, uint64_t kind, bool expandable)
    {
        VariableNode node;
        node.label = label;
        // Paths grow by joining labels: element 2 of entry 5 is "unit5_Motor_5.samples[2]", at
        // 0x20000050 + 4 + 4 = 0x20000058.
        node.path = parent.path + label;
        node.type = type;
        node.address = parent.address + offset;
        node.size = size;
        node.expandable = expandable;
        node.handle = (parent.handle & ~uint64_t{0xFF}) | kind;
        return node;
    }

    uint32_t m_count;
    std::vector<std::string> m_names;
};
