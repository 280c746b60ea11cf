/* The two functions through which the responder reaches the UART. */
#ifndef TAVRIN_FIRMWARE_UART_H
#define TAVRIN_FIRMWARE_UART_H

#include <stdint.h>

void uart_init(uint32_t baud);

/* Returns 1 and stores a byte when one has arrived, 0 at once otherwise. */
int uart_try_read(uint8_t *byte);

/* Sends count bytes, waiting for room in the transmitter. */
void uart_write(const uint8_t *bytes, uint32_t count);

#endif
