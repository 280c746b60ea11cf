// What tavrin-cli read, write and watch share: their command lines (the
// port, the line settings, the timeout, the --elf files), the targets
// (symbol names or ADDRESS:SIZE) and the words for a port failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "debuginfo/target_resolver.h"
#include "elf/symbol_rows.h"
#include "link/connection.h"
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

// The options of every command that talks to a target.
struct LinkArguments {
    const char* port = nullptr;
    LineSettings line;
    uint32_t timeoutMs = LINK_DEFAULT_TIMEOUT_MS;
    std::vector<const char*> elfFiles;
    std::vector<const char*> positional;  // unless the command takes them itself
};

// What a command adds to those; each part may be left empty.
struct CommandOptions {
    // An option without a value ("--reconnect"); true when it is one.
    std::function<bool(const char* flag)> flag;
    // "--NAME VALUE" that is not a link option.
    std::function<OptionResult(const char* option, const char* value, std::string* why)> option;
    // Each argument that is not an option; false with *why to refuse it.
    std::function<bool(const char* text, std::string* why)> positional;
    bool positiveTimeout = false;  // refuse --timeout 0
};

// The help lines of the options ParseLinkArguments takes, but --elf, whose
// words differ by command.
#define LINK_OPTIONS_HELP                                                          \
    "  --port PATH            serial device, e.g. /dev/ttyUSB0 (required)\n"       \
    "  --baud RATE            any positive rate the device accepts (default 115200)\n" \
    "  --parity none|odd|even (default none)\n"                                   \
    "  --stop 1|1.5|2         stop bits (default 1)\n"                            \
    "  --timeout MS           wait for each reply at most MS ms (default 1000)\n"

// Prints "tavrin-cli COMMAND: MESSAGE" on standard error; returns status.
int ReportFailure(const char* command, int status, const std::string& message);

// Reads argv[1..]: --help or -h prints help; "--NAME VALUE" is a line
// setting, --port, --timeout, --elf or one of own's; anything else is
// positional. --port is required. Returns -1 to go on, 0 after the help, or
// 1 after a line "tavrin-cli COMMAND: REASON" on standard error.
int ParseLinkArguments(int argc, char** argv, const char* command, const char* help, const CommandOptions& own,
                       LinkArguments* args);

// ADDRESS:SIZE, with 1 to 8 hex digits after 0x and a decimal size. Text
// that starts with 0x and has a colon is of that form (no symbol or path
// starts so): a bad address or size there is Bad, with *why naming the part.
AddressForm ParseAddressTarget(const std::string& text, ReadTarget* target, std::string* why);
// The symbols of rows by exact name, the first of each name (rows must
// outlive the lookup).
TargetResolver::SymbolLookup SymbolLookupOf(const SymbolRows& rows);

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

// Lets the connection's barrier reads go to the start of the first ELF
// file's lowest loadable segment until a read has been answered.
void SetBarrierFromElf(Connection& link, const std::vector<const char*>& elfFiles);
