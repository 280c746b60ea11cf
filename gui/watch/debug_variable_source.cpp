#include "watch/debug_variable_source.h"

#include <QFile>

#include "watch/symbol_variable_source.h"

namespace {

// A node's handle is its type; the node's own fields carry the rest.
uint64_t HandleOf(TypeId type)
{
    return type;
}

}  // namespace

int DebugVariableSource::Load(QByteArray image)
{
    m_image = std::move(image);
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_image.constData());
    const auto size = static_cast<size_t>(m_image.size());
    m_ram = WritableRanges(bytes, size);
    return m_info.Load(bytes, size);
}

bool DebugVariableSource::Expandable(TypeId type) const
{
    const Type* t = m_info.Types().Get(m_info.Types().Strip(type));
    if (t == nullptr)
        return false;
    switch (t->kind) {
    case TypeKind::Struct:
    case TypeKind::Union:
    case TypeKind::Class:
        // Members are read from the file only when the row is opened; a
        // complete aggregate has a size.
        return t->byteSize > 0 || !t->members.empty();
    case TypeKind::Array:
        return t->count > 0 && t->count != UNKNOWN_BOUND;
    default:
        return false;
    }
}

uint64_t DebugVariableSource::SizeOf(TypeId type) const
{
    const Type* t = m_info.Types().Get(m_info.Types().Strip(type));
    return t == nullptr ? 0 : t->byteSize;
}

VariableNode DebugVariableSource::Top(uint32_t index) const
{
    const DebugVariable& v = m_info.Variables()[index];
    VariableNode node;
    node.label = v.name;
    node.path = v.name;
    node.type = TypeName(m_info.Types(), v.type);
    node.address = v.address;
    node.size = static_cast<uint32_t>(std::min<uint64_t>(v.size, UINT32_MAX));
    node.expandable = Expandable(v.type);
    node.handle = HandleOf(v.type);
    return node;
}

std::vector<VariableNode> DebugVariableSource::Children(const VariableNode& parent) const
{
    std::vector<VariableNode> out;
    // Reads the members now (this may add types, so pointers are taken after).
    m_info.CompleteType(static_cast<TypeId>(parent.handle));
    const TypeTable& types = m_info.Types();
    const Type* t = types.Get(types.Strip(static_cast<TypeId>(parent.handle)));
    if (t == nullptr)
        return out;
    if (t->kind == TypeKind::Array) {
        if (t->count == UNKNOWN_BOUND)
            return out;
        const uint64_t elementSize = SizeOf(t->target);
        const uint64_t count = std::min(t->count, kMaxElements);
        const std::string elementType = TypeName(types, t->target);
        for (uint64_t i = 0; i < count; ++i) {
            VariableNode node;
            // Built in steps: gcc 12 at -O3 warns falsely about "[" + to_string(i).
            node.label = "[";
            node.label += std::to_string(i);
            node.label += ']';
            node.path = parent.path + node.label;
            node.type = elementType;
            node.address = static_cast<uint32_t>(parent.address + i * elementSize);
            node.size = static_cast<uint32_t>(elementSize);
            node.expandable = Expandable(t->target);
            node.handle = HandleOf(t->target);
            out.push_back(std::move(node));
        }
        return out;
    }
    // A copy: naming the members' types below must not see the list move.
    const std::vector<TypeMember> members = t->members;
    for (const TypeMember& m : members) {
        VariableNode node;
        // Members of an anonymous struct or union are named as if they were
        // the outer one's, as C does.
        node.label = m.name.empty() ? std::string("(anonymous)") : "." + m.name;
        node.path = m.name.empty() ? parent.path : parent.path + "." + m.name;
        node.type = TypeName(types, m.type);
        node.address = static_cast<uint32_t>(parent.address + m.offset);
        node.size = m.bitSize != 0 ? (m.bitOffset + m.bitSize + 7) / 8 : static_cast<uint32_t>(SizeOf(m.type));
        if (m.bitSize != 0)
            node.type += " : " + std::to_string(m.bitSize);
        node.expandable = Expandable(m.type);
        node.handle = HandleOf(m.type);
        out.push_back(std::move(node));
    }
    return out;
}

std::unique_ptr<VariableSource> LoadVariableSource(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return nullptr;
    }
    auto debug = std::make_unique<DebugVariableSource>();
    if (debug->Load(file.readAll()) == 0 && debug->Info().HasDebugInfo() && debug->TopCount() > 0)
        return debug;
    auto symbols = std::make_unique<SymbolVariableSource>();
    ElfLoadResult reason = ElfLoadResult::Loaded;
    if (symbols->Load(path, &reason) == -1) {
        *error = QStringLiteral("%1: %2").arg(path, QString::fromLatin1(ElfLoadResultText(reason)));
        return nullptr;
    }
    return symbols;
}
