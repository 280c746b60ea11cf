/* The demo variables by their ELF symbol names, for the host build: the
 * simulator copies each host variable to the address that the firmware's
 * symbol table gives it. */
#ifndef TAVRIN_FIRMWARE_DEMO_SYMBOLS_H
#define TAVRIN_FIRMWARE_DEMO_SYMBOLS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct demo_symbol {
    const char *name;
    const volatile void *host;
    uint32_t size;
};

extern const struct demo_symbol demo_symbols[];
extern const uint32_t demo_symbol_count;

#ifdef __cplusplus
}
#endif

#endif
