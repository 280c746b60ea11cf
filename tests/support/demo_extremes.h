// The demo firmware's variables that a host write can change, and the
// extreme bytes each one gets in the tests that write them all: whatever a
// variable holds, the firmware must keep running.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Every variable of the demo outside its constants (sine_table,
// firmware_version, motor_defaults).
inline const std::vector<std::string> kWritableDemoVariables = {
    "tick_count",  "uptime_seconds", "loop_count", "led_state",  "operating_mode", "adc_raw",
    "sine_index",  "sine_value",     "temperature_c", "error_flags", "sample_window", "motor",
    "trace_head",  "trace_buffer",   "boot_signature", "rpm_setpoint", "rpm_gain",
};

// Every byte 0x00, 0xFF, 0x7F and 0x80, and for a 1-, 2-, 4- or 8-byte
// variable the largest and smallest two's complement values, little-endian:
// the ends of every integer range (and NaN, -0 for the floats).
inline std::vector<std::vector<uint8_t>> ExtremeBytes(uint32_t size)
{
    std::vector<std::vector<uint8_t>> out;
    for (const uint8_t fill : {0x00, 0xFF, 0x7F, 0x80})
        out.emplace_back(size, fill);
    if (size == 1 || size == 2 || size == 4 || size == 8) {
        std::vector<uint8_t> largest(size, 0xFF), smallest(size, 0x00);
        largest.back() = 0x7F;
        smallest.back() = 0x80;
        out.push_back(largest);
        out.push_back(smallest);
    }
    return out;
}

// One `tavrin-cli write` of raw bytes: ADDRESS:SIZE and its hex digits.
struct RawWrite {
    std::string target;
    std::string hex;
};

// The writes that give a variable of size bytes at address one pattern,
// in pieces that fit one write request.
inline std::vector<RawWrite> RawWrites(uint32_t address, const std::vector<uint8_t>& bytes, uint32_t piece = 504)
{
    std::vector<RawWrite> out;
    for (uint32_t at = 0; at < bytes.size(); at += piece) {
        const uint32_t n = std::min<uint32_t>(piece, static_cast<uint32_t>(bytes.size()) - at);
        char target[32];
        std::snprintf(target, sizeof target, "0x%08X:%u", address + at, n);
        RawWrite w{target, {}};
        for (uint32_t i = 0; i < n; ++i) {
            char d[3];
            std::snprintf(d, sizeof d, "%02x", bytes[at + i]);
            w.hex += d;
        }
        out.push_back(w);
    }
    return out;
}
