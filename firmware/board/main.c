/* The board variant's main loop: the demo firmware's (read- and write-memory
 * requests, the variables updated once per tick), with the core asleep
 * whenever no byte is waiting and the tick has not moved. */
#include <stddef.h>
#include <stdint.h>

#include "../demo_vars.h"
#include "../responder.h"
#include "board.h"

extern uint8_t __flash_start[], __flash_end[], __ram_start[], __ram_end[], __data_start[], __variables_end[];
extern uint8_t __tuning_start[], __tuning_end[];

static int inside(uint32_t address, uint32_t count, const uint8_t *start, const uint8_t *end)
{
    const uint32_t lo = (uint32_t)(uintptr_t)start;
    const uint32_t hi = (uint32_t)(uintptr_t)end;
    return address >= lo && address <= hi && count <= hi - address;
}

/* Flash and SRAM only: peripheral registers can have read side effects (a
 * data register read drops a received byte), and unmapped addresses fault. */
static const uint8_t *board_memory(void *ctx, uint32_t address, uint32_t count)
{
    (void)ctx;
    if (inside(address, count, __flash_start, __flash_end) || inside(address, count, __ram_start, __ram_end))
        return (const uint8_t *)(uintptr_t)address;
    return NULL;
}

static void board_write(void *ctx, const uint8_t *bytes, uint32_t count)
{
    (void)ctx;
    board_uart_write(bytes, count);
}

int main(void)
{
    struct responder_parser parser;
    responder_parser_reset(&parser);
    const struct responder_port port = {board_write, board_memory, NULL};
    /* Writes may change the demo's variables and nothing else: not the UART
     * driver's ring, not the stack, not flash, not a peripheral. */
    const struct responder_region variables[] = {
        {(uint32_t)(uintptr_t)__data_start, (uint32_t)(__variables_end - __data_start)},
        {(uint32_t)(uintptr_t)__tuning_start, (uint32_t)(__tuning_end - __tuning_start)},
    };
    const struct responder_writes writes = {variables, 2, responder_store_bytes, NULL};
    board_uart_init(115200u);

    uint32_t last_tick = tick_count;
    for (;;) {
        uint8_t byte;
        while (board_uart_take(&byte))
            responder_service_writes(&parser, &port, &writes, &byte, 1);
        if (tick_count != last_tick) {
            last_tick = tick_count;
            demo_update();
        }
        board_sleep_until_work(last_tick);
    }
}
