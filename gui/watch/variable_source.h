// What the variables pane lists, behind a small interface of its own so the
// pane does not care where the variables come from: the debug information
// when the file has it, the sized symbols when it does not, or a generated
// index in a test.
//
// Top-level entries are addressed by index and must be cheap to ask for (a
// million of them are filtered per keystroke); members and elements are
// asked for only when a row is opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VariableNode {
    std::string label;  // as the tree shows it: "motor", ".speed", "[3]"
    std::string path;   // what the watch resolves: "motor.speed", "buf[3]"
    std::string type;   // C spelling, empty when unknown
    uint32_t address = 0;
    uint32_t size = 0;
    bool expandable = false;  // struct, union or array with members or elements
    uint64_t handle = 0;      // the source's own reference, for Children
};

class VariableSource {
public:
    virtual ~VariableSource() = default;

    virtual uint32_t TopCount() const = 0;
    // The name the filter matches. Valid until the source changes.
    virtual std::string_view TopName(uint32_t index) const = 0;
    // A variable rather than a function or other symbol.
    virtual bool TopIsVariable(uint32_t index) const = 0;
    // Placed in RAM (a writable section), not flash.
    virtual bool TopInRam(uint32_t index) const = 0;
    // Whether Top(index).expandable: the tree asks it of every top-level row
    // it lays out, so it must not build the whole node.
    virtual bool TopExpandable(uint32_t index) const = 0;
    virtual VariableNode Top(uint32_t index) const = 0;
    virtual std::vector<VariableNode> Children(const VariableNode& parent) const = 0;
};
