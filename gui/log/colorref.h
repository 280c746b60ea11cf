// The log's callers give colours as 0x00BBGGRR values (blue is 0x00FF0000).
#pragma once

#include <QColor>

#include <cstdint>

inline QColor ColorFromColorRef(uint32_t colour)
{
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}
