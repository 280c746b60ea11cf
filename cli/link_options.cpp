/*
 * Turns a command line into LinkArguments, then target texts into addresses and sizes, and puts
 * port failures into words. An option is offered to the line settings, then the link options, then
 * the command's own hook, until one does not answer NotMine. The parsers leave their reason in
 * *why; ParseLinkArguments prints it, while ResolveTargets hands it back to its caller. Symbol
 * lookups search rows loaded for one call, either directly here or through ReadTypes when the
 * caller passes one.
 */
#include "link_options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "elf/elf_segments.h"
#include "elf/output_escape.h"
#include "elf/symbol_rows.h"
#include "read_target.h"

bool ParseDecimal(const char* text, uint64_t max, uint64_t* value)
{
    // Testing the first character rejects null and empty text, and also the spaces and signs
    // strtoull would accept: "-1" would wrap to ULLONG_MAX.
    if (!text || *text < '0' || *text > '9')
        return false;
    // Overflow shows in errno, which strtoull never clears, so a stale error would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // *end is nonzero when anything follows the digits, so "115200x" fails. *value stays untouched
    // on failure.
    if (errno || *end || v > max)
        return false;
    *value = v;
    return true;
}

OptionResult ParseLineOption(const char* option, const char* value, LineSettings* s, std::string* why)
{
    if (!std::strcmp(option, "--baud")) {
        uint64_t rate = 0;
        // The UINT32_MAX bound keeps the cast below lossless; ParseDecimal accepts zero, so it is
        // refused here.
        if (!ParseDecimal(value, UINT32_MAX, &rate) || rate == 0) {
            *why = std::string("baud rate must be a positive whole number: ") + value;
            return OptionResult::Bad;
        }
        s->baudRate = static_cast<uint32_t>(rate);
        return OptionResult::Taken;
    }
    if (!std::strcmp(option, "--parity")) {
        if (!std::strcmp(value, "none"))
            s->parity = PARITY_NONE;
        else if (!std::strcmp(value, "odd"))
            s->parity = PARITY_ODD;
        else if (!std::strcmp(value, "even"))
            s->parity = PARITY_EVEN;
        else {
            *why = std::string("parity must be none, odd or even: ") + value;
            return OptionResult::Bad;
        }
        return OptionResult::Taken;
    }
    if (!std::strcmp(option, "--stop")) {
        if (!std::strcmp(value, "1"))
            s->stopBits = STOP_BITS_ONE;
        else if (!std::strcmp(value, "1.5"))
            s->stopBits = STOP_BITS_ONE_HALF;
        else if (!std::strcmp(value, "2"))
            s->stopBits = STOP_BITS_TWO;
        else {
            *why = std::string("stop bits must be 1, 1.5 or 2: ") + value;
            return OptionResult::Bad;
        }
        return OptionResult::Taken;
    }
    // Neither *s nor *why has changed, so the caller can offer the same pair to another parser.
    return OptionResult::NotMine;
}

int ReportFailure(const char* command, int status, const std::string& message)
{
    std::fprintf(stderr, "tavrin-cli %s: %s\n", command, message.c_str());
    return status;
}

namespace {

int Refuse(const char* command, const std::string& why)
{
    return ReportFailure(command, 1, why);
}

// Returns NotMine, Taken, or Bad with *why set.
OptionResult ParseOwnLinkOption(const char* a, const char* v, bool positiveTimeout, LinkArguments* args,
                                std::string* why)
{
    const OptionResult line = ParseLineOption(a, v, &args->line, why);
    if (line != OptionResult::NotMine)
        return line;
    if (!std::strcmp(a, "--port")) {
        args->port = v;
    } else if (!std::strcmp(a, "--timeout")) {
        uint64_t number = 0;
        // The bound allows up to 2147483647 ms. Zero is refused only for a command that set
        // positiveTimeout.
        if (!ParseDecimal(v, INT32_MAX, &number) || (positiveTimeout && number == 0)) {
            *why = std::string(positiveTimeout ? "timeout must be a positive number of milliseconds: "
                                               : "timeout must be a number of milliseconds: ") +
                   v;
            return OptionResult::Bad;
        }
        args->timeoutMs = static_cast<uint32_t>(number);
    } else if (!std::strcmp(a, "--elf")) {
        // Repeated --elf options add up in command-line order, whereas a second --port replaces
        // the first. SetBarrierFromElf depends on that order to pick its file.
        args->elfFiles.push_back(v);
    } else {
        return OptionResult::NotMine;
    }
    return OptionResult::Taken;
}

}  // namespace

int ParseLinkArguments(int argc, char** argv, const char* command, const char* help, const CommandOptions& own,
                       LinkArguments* args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(help, stdout);
            return 0;
        }
        // Flags must be tried before the "--" test, because that branch would swallow the next
        // argument as a value.
        if (own.flag && own.flag(a))
            continue;
        std::string why;
        // Only a double dash marks an option; "-x" falls through to the positional arguments.
        if (a[0] == '-' && a[1] == '-') {
            if (i + 1 >= argc)
                return Refuse(command, std::string("missing value: ") + a);
            // The value is consumed whatever it looks like, so "--port --help" sets the port to
            // "--help" instead of printing the help.
            const char* v = argv[++i];
            OptionResult taken = ParseOwnLinkOption(a, v, own.positiveTimeout, args, &why);
            // The command's hook sees only what the link options declined, so it cannot redefine
            // --port or --baud.
            if (taken == OptionResult::NotMine && own.option)
                taken = own.option(a, v, &why);
            if (taken == OptionResult::Bad)
                return Refuse(command, why);
            if (taken == OptionResult::NotMine)
                return Refuse(command, std::string("unknown option: ") + a);
            continue;
        }
        if (!own.positional)
            args->positional.push_back(a);
        else if (!own.positional(a, &why))
            return Refuse(command, why);
    }
    // Checked after the loop, so that --help works without a port.
    if (!args->port)
        return Refuse(command, "--port is required");
    return -1;
}

AddressForm ParseAddressTarget(const std::string& text, ReadTarget* target, std::string* why)
{
    // The four arguments select the overload with separate address and size outputs, so this is
    // not recursion.
    const AddressForm form = ::ParseAddressTarget(text, &target->address, &target->size, why);
    // The name is the part before the colon: "0x20000000:4" is shown as "0x20000000".
    if (form == AddressForm::Parsed)
        target->name = text.substr(0, text.find(':'));
    return form;
}

int ResolveTargets(const std::vector<const char*>& elfFiles, const std::vector<std::string>& texts,
                   std::vector<ReadTarget>* targets, std::string* why, ReadTypes* types)
{
    // Local to this call, so no lookup built over it may be kept afterwards. Every file is loaded
    // before the first text is resolved, as a symbol may be in any of them.
    SymbolRows rows;
    for (const char* file : elfFiles) {
        ElfLoadResult result = ElfLoadResult::Loaded;
        if (LoadElfSymbols(rows, file, &result) != 0) {
            *why = Escaped(file) + ": " + ElfLoadResultText(result);
            return -1;
        }
    }
    // Must come before any Note or Locate, which search what Load collects. Its result can be
    // dropped because a file that fails the symbol load has already ended the call.
    if (types)
        types->Load(elfFiles);
    for (const std::string& text : texts) {
        ReadTarget t;
        const AddressForm form = ParseAddressTarget(text, &t, why);
        if (form == AddressForm::Bad)
            return -1;
        if (form == AddressForm::Parsed) {
            // Note and Locate each append one entry to types. Exactly one of them must succeed per
            // text, so that entry i describes target i; this also needs *targets to start out
            // empty.
            if (types)
                types->Note(text, t.address);
            targets->push_back(t);
            continue;
        }
        // The lookups below still take the raw text, since an escaped name might no longer match
        // its symbol.
        t.name = Escaped(text.c_str());  // shown on the request line and in messages
        if (types) {
            int32_t size = 0;
            std::string error;
            if (types->Locate(rows, text.c_str(), &t.address, &size, &error) != 0) {
                *why = Escaped(error.c_str()) + ": " + t.name;
                return -1;
            }
            t.size = static_cast<uint32_t>(size);
            targets->push_back(t);
            continue;
        }
        // Without the typed side: symbols only.
        TargetResolver resolver;
        if (!elfFiles.empty())
            resolver.SetSymbols(SymbolLookupOf(rows));
        ResolvedTarget found;
        TargetResolver::Failure failure = TargetResolver::Failure::None;
        std::string error;
        if (resolver.Resolve(text, &found, &failure, &error) != 0) {
            *why = (elfFiles.empty() ? "not ADDRESS:SIZE and no --elf file given: " : "unknown symbol: ") + t.name;
            return -1;
        }
        t.address = found.address;
        t.size = found.size;
        targets->push_back(t);
    }
    return 0;
}

TargetResolver::SymbolLookup SymbolLookupOf(const SymbolRows& rows)
{
    // Captures rows by reference and scans from row 0, so the lowest row wins among duplicate
    // names. When nothing matches, the outputs are left alone.
    return [&rows](const std::string& name, uint32_t* address, uint32_t* size) {
        for (int i = 0; i < rows.Count(); ++i) {
            if (name == rows.Name(i)) {
                *address = rows.Address(i);
                *size = static_cast<uint32_t>(rows.Size(i));
                return true;
            }
        }
        return false;
    };
}

std::string PortFailureText(const ComPort& port)
{
    std::string text = CommErrorText(port);
    const char* reason = PortFailureReason(port.errorCode, port.systemError);
    // An empty reason adds nothing, which avoids a trailing " ()".
    if (*reason)
        text += std::string(" (") + reason + ")";
    return text;
}

void SetBarrierFromElf(Connection& link, const std::vector<const char*>& elfFiles)
{
    uint32_t address = 0, size = 0;
    // Without a file, or when no range is found, the connection keeps the barrier range it had.
    if (!elfFiles.empty() && LowestLoadRange(elfFiles.front(), 16, &address, &size) == 0)
        link.SetBarrierRange(address, size);
}
