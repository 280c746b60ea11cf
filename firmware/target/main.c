/* The demo firmware's main loop: answer read- and write-memory requests as
 * they arrive and update the watched variables once per tick. */
#include <stddef.h>
#include <stdint.h>

#include "../demo_vars.h"
#include "../responder.h"
#include "uart.h"

extern uint8_t __flash_start[], __flash_end[], __ram_start[], __ram_end[], __data_start[], __variables_end[];
extern uint8_t __tuning_start[], __tuning_end[];

static int inside(uint32_t address, uint32_t count, const uint8_t *start, const uint8_t *end)
{
    const uint32_t lo = (uint32_t)(uintptr_t)start;
    const uint32_t hi = (uint32_t)(uintptr_t)end;
    return address >= lo && address <= hi && count <= hi - address;
}

/* Only flash and SRAM are shown: reading a peripheral register can have side
 * effects (a UART data read drops a received byte), and an address that is
 * not memory at all would raise a bus fault. */
static const uint8_t *target_memory(void *ctx, uint32_t address, uint32_t count)
{
    (void)ctx;
    if (inside(address, count, __flash_start, __flash_end) || inside(address, count, __ram_start, __ram_end))
        return (const uint8_t *)(uintptr_t)address;
    return NULL;
}

static void target_write(void *ctx, const uint8_t *bytes, uint32_t count)
{
    (void)ctx;
    uart_write(bytes, count);
}

int main(void)
{
    uart_init(115200u);
    struct responder_parser parser;
    responder_parser_reset(&parser);
    const struct responder_port port = {target_write, target_memory, NULL};
    /* Writes may change the variables (.data, .bss and the recorder's
     * control block, then .tuning) and nothing else: not the recorder's
     * buffer, the stack, flash or a peripheral. */
    const struct responder_region variables[] = {
        {(uint32_t)(uintptr_t)__data_start, (uint32_t)(__variables_end - __data_start)},
        {(uint32_t)(uintptr_t)__tuning_start, (uint32_t)(__tuning_end - __tuning_start)},
    };
    const struct responder_writes writes = {variables, 2, responder_store_bytes, NULL};

    uint32_t last_tick = tick_count;
    for (;;) {
        uint8_t byte;
        while (uart_try_read(&byte))
            responder_service_writes(&parser, &port, &writes, &byte, 1);
        if (tick_count != last_tick) {
            last_tick = tick_count;
            demo_update();
        }
    }
}
