// A target as the user (or a session file) names it, into the one resolver:
// ADDRESS:SIZE that it accepts must print and parse back to the same range,
// a refusal must say why, and a name must come back as the symbol it names
// or not at all.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debuginfo/target_resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    uint32_t address = 0, bytes = 0;
    std::string why;
    switch (ParseAddressTarget(text, &address, &bytes, &why)) {
    case AddressForm::Parsed: {
        if (bytes > INT32_MAX)
            std::abort();
        char again[32];
        std::snprintf(again, sizeof again, "0x%X:%u", address, bytes);
        uint32_t a2 = 0, b2 = 0;
        std::string why2;
        if (ParseAddressTarget(again, &a2, &b2, &why2) != AddressForm::Parsed || a2 != address || b2 != bytes)
            std::abort();
        break;
    }
    case AddressForm::Bad:
        if (why.empty())
            std::abort();
        break;
    case AddressForm::NotAddress:
        break;
    }
    // One symbol, "the_symbol": only that exact name resolves, untyped.
    TargetResolver resolver;
    resolver.SetSymbols([](const std::string& name, uint32_t* a, uint32_t* s) {
        if (name != "the_symbol")
            return false;
        *a = 0x20000010;
        *s = 4;
        return true;
    });
    ResolvedTarget target;
    TargetResolver::Failure failure = TargetResolver::Failure::None;
    why.clear();
    const int resolved = resolver.Resolve(text, &target, &failure, &why);
    if (resolved == 0 && !target.raw && (text != "the_symbol" || target.address != 0x20000010 || target.info))
        std::abort();
    if (resolved != 0 && (failure == TargetResolver::Failure::None || why.empty()))
        std::abort();
    return 0;
}
