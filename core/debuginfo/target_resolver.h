// The one way a target named by the user becomes an address, a size and a
// type, for tavrin-cli read, watch and write and for the Watch window:
// - "0xADDR:SIZE": that range, untyped;
// - a plain name: a symbol first (the first of that exact name), typed when
//   the debug information puts a variable of that name at the same
//   address; else a variable of the debug information;
// - a path ("motor.rpm", "table[3]", "unit.c::s_count"): through the debug
//   information first, then as a symbol of that exact name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "debuginfo/debug_info.h"

struct ResolvedTarget {
    uint32_t address = 0;
    uint32_t size = 0;
    bool raw = false;                 // given as ADDRESS:SIZE
    const DebugInfo* info = nullptr;  // the debug information that types it; null: untyped
    VariablePath path;                // with info: the type, bit range and byte order
};

enum class AddressForm { NotAddress, Parsed, Bad };
// "0x" and 1 to 8 significant hex digits, ':' and a decimal size below 2^31.
// Bad comes with *why naming the part that is wrong.
AddressForm ParseAddressTarget(const std::string& text, uint32_t* address, uint32_t* size, std::string* why);

class TargetResolver {
public:
    // name -> address and size; false when there is no such symbol.
    using SymbolLookup = std::function<bool(const std::string& name, uint32_t* address, uint32_t* size)>;

    void SetSymbols(SymbolLookup lookup) { m_symbols = std::move(lookup); }
    // Searched in the order added; not owned.
    void AddDebugInfo(const DebugInfo* info) { m_infos.push_back(info); }
    bool HasSources() const { return m_symbols != nullptr || !m_infos.empty(); }

    enum class Failure { None, BadAddress, NoSources, UnknownSymbol, BadPath };
    // Returns 0, or -1 with *failure and *why: BadAddress with what is wrong
    // in ADDRESS:SIZE, BadPath with the part of the path (or name) that the
    // debug information does not know, UnknownSymbol for a plain name found
    // nowhere (why then says what the debug information found), NoSources
    // for a name with nothing to look it up in.
    int Resolve(const std::string& text, ResolvedTarget* out, Failure* failure, std::string* why) const;

private:
    SymbolLookup m_symbols;
    std::vector<const DebugInfo*> m_infos;
};
