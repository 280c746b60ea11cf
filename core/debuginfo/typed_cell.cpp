#include "debuginfo/typed_cell.h"

#include "debuginfo/value_format.h"

namespace {

bool IsScalar(const Type* t)
{
    return t && (t->kind == TypeKind::Base || t->kind == TypeKind::Enum || t->kind == TypeKind::Pointer);
}

bool IsOneByteInteger(const Type* t)
{
    return t && t->kind == TypeKind::Base && t->byteSize == 1 && t->encoding != BaseEncoding::Bool &&
           t->encoding != BaseEncoding::Float;
}

}  // namespace

std::string TypedCellText(const uint8_t* bytes, size_t count, const TypeTable& types, const VariablePath& path,
                          CellFormat format)
{
    const Type* t = types.Get(types.Strip(path.type));
    const BitRange bits{path.bitOffset, path.bitSize};
    const bool scalar = path.bitSize != 0 || IsScalar(t);
    if (format == CellFormat::Typed) {
        if (path.bitSize == 0 && IsOneByteInteger(t))
            return FormatValue(bytes, count, types, path.type, path.bigEndian, ValueFormat::Number, bits);
        std::string text = FormatValue(bytes, count, types, path.type, path.bigEndian, ValueFormat::Typed, bits);
        // A char array: "text" with C escapes; the quotes are C's, not the
        // value's.
        const Type* element = t && t->kind == TypeKind::Array ? types.Get(types.Strip(t->target)) : nullptr;
        if (element && element->kind == TypeKind::Base && element->byteSize == 1 && text.size() >= 2 &&
            text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        return text;
    }
    if (scalar)
        return FormatValue(bytes, count, types, path.type, path.bigEndian,
                           format == CellFormat::Hex ? ValueFormat::Hex : ValueFormat::Number, bits);
    // A struct or array in dec or hex would be a list of numbers; its bytes
    // say the same in one column-friendly word.
    return MemoryOrderHex(bytes, count);
}
