#include "sim_recorder.h"

#include <cstring>

#include "elf/symbol_rows.h"
#include "memory_image.h"

namespace {

int FindRow(const SymbolRows& rows, const char* name)
{
    for (int i = 0; i < rows.Count(); ++i) {
        if (std::strcmp(rows.Name(i), name) == 0)
            return i;
    }
    return -1;
}

}  // namespace

int SimRecorder::Bind(const SymbolRows& rows, MemoryImage& image, uint32_t rateHz, std::string* why)
{
    bound_ = false;
    const int blockRow = FindRow(rows, "tavrin_recorder");
    const int bufferRow = FindRow(rows, "recorder_buffer");
    if (blockRow < 0 || bufferRow < 0 || rows.Size(blockRow) != RECORDER_BLOCK_SIZE || rows.Size(bufferRow) == 0) {
        *why = "no recorder (symbols tavrin_recorder and recorder_buffer)";
        return -1;
    }
    uint32_t base = 0;
    uint32_t size = 0;
    uint8_t* block = image.HostRange(rows.Address(blockRow), RECORDER_BLOCK_SIZE, &base, &size);
    uint32_t bufferBase = 0;
    uint8_t* buffer = image.HostRange(rows.Address(bufferRow), rows.Size(bufferRow), &bufferBase);
    // The recorder reaches channels by one offset from target to host
    // addresses, so they must share one region of the image.
    if (!block || !buffer || bufferBase != base) {
        *why = "the recorder's block and buffer are not in one RAM segment";
        return -1;
    }
    // The block is plain memory of the image: its alignment is the
    // vector's, and its offset in the segment is a multiple of 4.
    if (reinterpret_cast<uintptr_t>(block) % alignof(recorder_block) != 0) {
        *why = "the recorder's block is not aligned";
        return -1;
    }
    rateHz_ = rateHz;
    const uintptr_t memoryBase = reinterpret_cast<uintptr_t>(block) - rows.Address(blockRow);
    recorder_init(&recorder_, reinterpret_cast<recorder_block*>(block), buffer, rows.Size(bufferRow),
                  1000000000u / rateHz, base, size, memoryBase);
    bound_ = true;
    return 0;
}
