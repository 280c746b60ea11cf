/* A polled driver for a plain memory-mapped USART (status, data, baud and
 * control registers). The base address, the flag bits and the clock belong
 * to the part: adapt them, and enable the peripheral's clock and pins in the
 * part's clock controller before uart_init(). Line settings: 8 data bits, no
 * parity, one stop bit, as the tool's defaults. */
#include "uart.h"

#define UART_BASE 0x40013800u
#define UART_SR (*(volatile uint32_t *)(UART_BASE + 0x00u))
#define UART_DR (*(volatile uint32_t *)(UART_BASE + 0x04u))
#define UART_BRR (*(volatile uint32_t *)(UART_BASE + 0x08u))
#define UART_CR1 (*(volatile uint32_t *)(UART_BASE + 0x0Cu))

#define SR_RXNE (1u << 5)
#define SR_TXE (1u << 7)
#define CR1_RE (1u << 2)
#define CR1_TE (1u << 3)
#define CR1_UE (1u << 13)
#define UART_CLOCK_HZ 8000000u

void uart_init(uint32_t baud)
{
    UART_BRR = (UART_CLOCK_HZ + baud / 2u) / baud;
    UART_CR1 = CR1_UE | CR1_TE | CR1_RE;
}

int uart_try_read(uint8_t *byte)
{
    if (!(UART_SR & SR_RXNE))
        return 0;
    *byte = (uint8_t)UART_DR;
    return 1;
}

void uart_write(const uint8_t *bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        while (!(UART_SR & SR_TXE)) {
        }
        UART_DR = bytes[i];
    }
}
