#include "watch_cells.h"

#include "read_target.h"

std::string WatchCellText(const ReadTypes& types, size_t index, const uint8_t* bytes, size_t count,
                          CellFormat format)
{
    if (!types.Typed(index))
        return RawCellText(bytes, count, format);
    if (format == CellFormat::Typed)
        return types.ValueText(index, bytes, count, ValueFormat::Typed);
    if (types.Scalar(index))
        return types.ValueText(index, bytes, count,
                               format == CellFormat::Hex ? ValueFormat::Hex : ValueFormat::Number);
    // A struct or array in dec or hex would be a list of numbers; its bytes
    // say the same in one column-friendly word.
    return MemoryOrderHex(bytes, count);
}
