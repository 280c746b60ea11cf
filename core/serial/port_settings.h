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

// The line settings of one connection with the rate spelled out: what the
// command line and a typed rate in the form give, beside the packed value
// whose baud field can only index BAUD_RATES. Any positive rate may be asked
// for; the driver says whether it can do it.
struct LineSettings {
    uint32_t baudRate = 115200;
    uint8_t dataBits = PORT_DATA_BITS;
    uint8_t parity = PARITY_NONE;
    uint8_t stopBits = STOP_BITS_ONE;
};

// The packed value's fields, its baud index looked up in BAUD_RATES; an index
// past the table gives a rate of 0, which every open refuses.
constexpr LineSettings LineSettingsOf(PortSettings s)
{
    const uint8_t index = BaudIndexOf(s);
    return {index < BAUD_RATE_COUNT ? BAUD_RATES[index] : 0, DataBitsOf(s), ParityIndexOf(s), StopBitsIndexOf(s)};
}

// Bits one byte occupies on the line: a start bit, the data bits, a parity
// bit if any, and the stop bits (1.5 counts as 2, to stay on the safe side).
constexpr uint32_t BitsPerByte(const LineSettings& s)
{
    return 1u + s.dataBits + (s.parity != PARITY_NONE ? 1u : 0u) + (s.stopBits == STOP_BITS_ONE ? 1u : 2u);
}
