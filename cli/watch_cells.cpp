/*
 * Chooses between two formatters for a cell: CellText where Typed(index) holds, else RawCellText
 * on the bytes alone.
 */
#include "watch_cells.h"

#include "read_target.h"

std::string WatchCellText(const ReadTypes& types, size_t index, const uint8_t* bytes, size_t count,
                          CellFormat format)
{
    if (!types.Typed(index))
        return RawCellText(bytes, count, format);
    return types.CellText(index, bytes, count, format);
}
