/* What the board variant's files share: its clock, and USART1 with an
 * interrupt-fed receive ring. */
#ifndef TAVRIN_FIRMWARE_BOARD_H
#define TAVRIN_FIRMWARE_BOARD_H

#include <stdint.h>

#define BOARD_CORE_CLOCK_HZ 24000000u

/* Enables USART1 (8N1 at baud) with its receive interrupt. */
void board_uart_init(uint32_t baud);

/* Returns 1 and stores the oldest received byte, 0 at once when none is
 * waiting. Called from the main loop only. */
int board_uart_take(uint8_t *byte);

/* Sends count bytes, waiting for room in the transmitter. */
void board_uart_write(const uint8_t *bytes, uint32_t count);

/* Sleeps until the next interrupt unless a byte is waiting or the tick has
 * moved past seen_tick; returns at once in that case. */
void board_sleep_until_work(uint32_t seen_tick);

void usart1_irq_handler(void);

#endif
