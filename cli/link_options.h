// What tavrin-cli read and watch share: the line-setting options, the
// targets (symbol names or ADDRESS:SIZE) and the words for a port failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/com_port.h"
#include "serial/port_settings.h"

class ReadTypes;

struct ReadTarget {
    std::string name;  // as typed: the request line and the CSV header show it
    uint32_t address = 0;
    uint32_t size = 0;
};

// Decimal digits only, at most max.
bool ParseDecimal(const char* text, uint64_t max, uint64_t* value);

enum class OptionResult { NotMine, Taken, Bad };

// --baud (any positive integer), --parity none|odd|even, --stop 1|1.5|2.
// On Bad, *why says what is wrong.
OptionResult ParseLineOption(const char* option, const char* value, LineSettings* settings, std::string* why);

// ADDRESS:SIZE, with 1 to 8 hex digits after 0x and a decimal size.
bool ParseAddressTarget(const std::string& text, ReadTarget* target);

// Turns each text into a target: ADDRESS:SIZE, or the first symbol of that
// exact name from the ELF files, in the symbol list's order. With types, a
// text with '.', '[' or '::' (or a name no symbol has) is resolved as a
// variable path through the files' debug information, and every target is
// noted there in order so that its reply can be decoded. Returns 0, or -1
// with *why set (a file that cannot be loaded, an unknown name, a path that
// does not resolve).
int ResolveTargets(const std::vector<const char*>& elfFiles, const std::vector<std::string>& texts,
                   std::vector<ReadTarget>* targets, std::string* why, ReadTypes* types = nullptr);

// "PATH words (system reason)" for a failed open or a lost port.
std::string PortFailureText(const ComPort& port);
