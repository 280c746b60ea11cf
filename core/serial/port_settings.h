// Packed line settings of one connection: one 32-bit value, one byte per
// field from the low byte up: baud index, data bits (always 8), parity code,
// stop-bits code. The form builds it from the selection indices of its lists,
// each cut to its low byte, so a list without a selection gives 255.
#pragma once

#include <cstdint>

using PortSettings = uint32_t;

// Rates in bits per second, indexed by baudIndex. The form's baud list offers
// indices 0..7; 128000 and 256000 need the kernel's arbitrary-rate interface.
constexpr int BAUD_RATE_COUNT = 10;
constexpr uint32_t BAUD_RATES[BAUD_RATE_COUNT] = {
    1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 128000, 256000,
};

// Parity and stop-bits codes, in the order the form's lists offer them.
enum ParityCode : uint8_t { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };
enum StopBitsCode : uint8_t { STOP_BITS_ONE = 0, STOP_BITS_ONE_HALF = 1, STOP_BITS_TWO = 2 };

constexpr uint8_t PORT_DATA_BITS = 8;

// Each index is cut to its low byte (a selection index of -1 becomes 255).
constexpr PortSettings MakePortSettings(int baudIndex, int parityIndex, int stopBitsIndex)
{
    return static_cast<PortSettings>(static_cast<uint8_t>(baudIndex)) |
           static_cast<PortSettings>(PORT_DATA_BITS) << 8 |
           static_cast<PortSettings>(static_cast<uint8_t>(parityIndex)) << 16 |
           static_cast<PortSettings>(static_cast<uint8_t>(stopBitsIndex)) << 24;
}

constexpr uint8_t BaudIndexOf(PortSettings s) { return static_cast<uint8_t>(s); }
constexpr uint8_t DataBitsOf(PortSettings s) { return static_cast<uint8_t>(s >> 8); }
constexpr uint8_t ParityIndexOf(PortSettings s) { return static_cast<uint8_t>(s >> 16); }
constexpr uint8_t StopBitsIndexOf(PortSettings s) { return static_cast<uint8_t>(s >> 24); }

// 115200 baud, no parity, one stop bit: the form's default selections.
constexpr PortSettings DEFAULT_PORT_SETTINGS = MakePortSettings(7, PARITY_NONE, STOP_BITS_ONE);
static_assert(DEFAULT_PORT_SETTINGS == 0x00000807);
static_assert(MakePortSettings(3, PARITY_EVEN, STOP_BITS_TWO) == 0x02020803);
