/*
 * Turns the text a user typed into an address, a size and, where one is known, a type. Resolve
 * hands the text to ParseAddressTarget first, and what lacks the shape of a numeric range goes on
 * to the symbol lookup and the debug information, in an order that IsVariablePath decides.
 * Whichever source answers first fills *out; when none does, the reasons gathered on the way
 * become *why.
 */
#include "debuginfo/target_resolver.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "elf/output_escape.h"

AddressForm ParseAddressTarget(const std::string& text, uint32_t* address, uint32_t* size, std::string* why)
{
    const size_t colon = text.find(':');
    // A name may hold a colon too ("unit.c::s_count"), so the 0x prefix decides. It also puts the
    // colon at index 2 or later, so colon - 2 below cannot wrap.
    if (colon == std::string::npos || text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return AddressForm::NotAddress;
    const std::string hex = text.substr(2, colon - 2);
    const std::string sizeText = text.substr(colon + 1);
    if (hex.empty() || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        *why = "bad address in ADDRESS:SIZE, not 0x and hex digits: " + Escaped(text.c_str());
        return AddressForm::Bad;
    }
    // Leading zeros do not count: "0000000020000000" has 16 digits, the first nonzero at index 8,
    // which leaves 8. All zeros give npos, which min turns into the length: 0 digits, address 0.
    const size_t digits = hex.size() - std::min(hex.find_first_not_of('0'), hex.size());
    if (digits > 8) {
        *why = "bad address in ADDRESS:SIZE, past 32 bits: " + Escaped(text.c_str());
        return AddressForm::Bad;
    }
    // strtoull alone would take spaces, a sign or trailing text.
    const bool decimal = !sizeText.empty() && sizeText.find_first_not_of("0123456789") == std::string::npos;
    // strtoull reports overflow through errno but does not clear it on success.
    errno = 0;
    const unsigned long long value = decimal ? std::strtoull(sizeText.c_str(), nullptr, 10) : 0;
    if (!decimal || errno == ERANGE) {
        *why = "bad size in ADDRESS:SIZE, not a decimal number of bytes: " + Escaped(text.c_str());
        return AddressForm::Bad;
    }
    if (value > INT32_MAX) {
        *why = "bad size in ADDRESS:SIZE, too large: " + Escaped(text.c_str());
        return AddressForm::Bad;
    }
    *address = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    *size = static_cast<uint32_t>(value);
    return AddressForm::Parsed;
}

int TargetResolver::Resolve(const std::string& text, ResolvedTarget* out, Failure* failure, std::string* why) const
{
    *out = {};
    *failure = Failure::None;
    switch (ParseAddressTarget(text, &out->address, &out->size, why)) {
    case AddressForm::Bad:
        *failure = Failure::BadAddress;
        return -1;
    case AddressForm::Parsed:
        out->raw = true;
        return 0;
    case AddressForm::NotAddress:
        break;
    }
    if (!HasSources()) {
        *failure = Failure::NoSources;
        *why = "not ADDRESS:SIZE and no ELF file given";
        return -1;
    }
    // Keeps the symbol's own size even when a variable types it. Without a variable at that
    // address the target still resolves, untyped.
    const auto symbol = [&] {
        uint32_t address = 0, size = 0;
        if (!m_symbols || !m_symbols(text, &address, &size))
            return false;
        out->address = address;
        out->size = size;
        // Typed only when the debug information puts a variable of that
        // name at the same address.
        for (const DebugInfo* info : m_infos) {
            VariablePath path;
            std::string ignored;
            if (info->ResolvePath(text, &path, &ignored) == 0 && path.address == address) {
                out->info = info;
                out->path = path;
                break;
            }
        }
        return true;
    };
    const bool isPath = IsVariablePath(text);
    if (!isPath && symbol())
        return 0;
    std::string first;
    for (const DebugInfo* info : m_infos) {
        VariablePath path;
        std::string reason;
        if (info->ResolvePath(text, &path, &reason) == 0) {
            out->info = info;
            out->path = path;
            out->address = path.address;
            out->size = path.size;
            return 0;
        }
        // A reason from an info that has debug information replaces the one held; one from an info
        // without any is kept just while nothing is held.
        if (first.empty() || info->HasDebugInfo())
            first = reason;
    }
    if (isPath && symbol())
        return 0;
    *failure = isPath ? Failure::BadPath : Failure::UnknownSymbol;
    *why = first.empty() ? "unknown symbol" : first;
    return -1;
}
