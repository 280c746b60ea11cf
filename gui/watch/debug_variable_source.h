// The variables pane over the debug information: every indexed variable at
// the top level, structs, unions and classes opening into their members and
// arrays into their elements, each with its C type spelt out. RAM is where
// the file's writable segments lie.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include "debuginfo/debug_info.h"
#include "watch/ram_ranges.h"
#include "watch/variable_source.h"

class DebugVariableSource : public VariableSource {
public:
    // Takes the file's bytes (kept for the index's life). Returns 0, or -1
    // when they are not an ELF32 image.
    int Load(QByteArray image);
    const DebugInfo& Info() const { return m_info; }

    uint32_t TopCount() const override { return static_cast<uint32_t>(m_info.Variables().size()); }
    std::string_view TopName(uint32_t index) const override { return m_info.Variables()[index].name; }
    bool TopIsVariable(uint32_t) const override { return true; }
    bool TopInRam(uint32_t index) const override { return InRanges(m_ram, m_info.Variables()[index].address); }
    bool TopExpandable(uint32_t index) const override { return Expandable(m_info.Variables()[index].type); }
    VariableNode Top(uint32_t index) const override;
    std::vector<VariableNode> Children(const VariableNode& parent) const override;

    // Arrays longer than this open as their first kMaxElements elements.
    static constexpr uint64_t kMaxElements = 100000;

private:
    bool Expandable(TypeId type) const;
    uint64_t SizeOf(TypeId type) const;

    QByteArray m_image;
    DebugInfo m_info;
    std::vector<AddressRange> m_ram;
};

// The pane's source for an ELF file: its debug information when it has
// variables there, else its sized symbols. Null with *error when the file
// cannot be read.
std::unique_ptr<VariableSource> LoadVariableSource(const QString& path, QString* error);
