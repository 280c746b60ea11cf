/* USART1 of the STM32F100 (the register layout of target/uart.c), received
 * by interrupt into a small ring so that the main loop can sleep between
 * bytes instead of polling the status register. Transmission stays polled:
 * a reply is sent in one go, and the ring keeps taking bytes meanwhile. */
#include "board.h"

#include "../demo_vars.h"

#define RCC_APB2ENR (*(volatile uint32_t *)0x40021018u)
#define APB2ENR_IOPAEN (1u << 2)
#define APB2ENR_USART1EN (1u << 14)

/* PA9 is TX (alternate push-pull), PA10 is RX (floating input). */
#define GPIOA_CRH (*(volatile uint32_t *)0x40010804u)

#define UART_BASE 0x40013800u
#define UART_SR (*(volatile uint32_t *)(UART_BASE + 0x00u))
#define UART_DR (*(volatile uint32_t *)(UART_BASE + 0x04u))
#define UART_BRR (*(volatile uint32_t *)(UART_BASE + 0x08u))
#define UART_CR1 (*(volatile uint32_t *)(UART_BASE + 0x0Cu))

#define SR_RXNE (1u << 5)
#define SR_TXE (1u << 7)
#define CR1_RE (1u << 2)
#define CR1_TE (1u << 3)
#define CR1_RXNEIE (1u << 5)
#define CR1_UE (1u << 13)

#define NVIC_ISER1 (*(volatile uint32_t *)0xE000E104u)
#define NVIC_ICER1 (*(volatile uint32_t *)0xE000E184u)
#define USART1_IRQ_BIT (1u << (37u - 32u))

/* A power of two, so that the free-running indices wrap with the mask. The
 * tool has one request of 18 bytes in flight; 64 leaves room for a host
 * that sends a few at once. */
enum { RX_RING_SIZE = 64 };

/* Outside the memory that host writes may change (see the linker script). */
#define DRIVER_STATE __attribute__((section(".bss.uart_driver")))

static volatile uint8_t rx_ring[RX_RING_SIZE] DRIVER_STATE;
static volatile uint8_t rx_head DRIVER_STATE; /* written by the interrupt only */
static volatile uint8_t rx_tail DRIVER_STATE; /* written by the main loop only */

void board_uart_init(uint32_t baud)
{
    RCC_APB2ENR |= APB2ENR_IOPAEN | APB2ENR_USART1EN;
    GPIOA_CRH = (GPIOA_CRH & ~0x00000FF0u) | 0x000004B0u;
    UART_BRR = (BOARD_CORE_CLOCK_HZ + baud / 2u) / baud;
    UART_CR1 = CR1_UE | CR1_TE | CR1_RE | CR1_RXNEIE;
    NVIC_ISER1 = USART1_IRQ_BIT;
}

/* A byte that finds the ring full stays in the data register, and the
 * interrupt is masked in the NVIC until the main loop has made room. While
 * RXNE is set QEMU's UART model takes nothing more from the host, so a host
 * that sends faster than the firmware answers is held back instead of losing
 * bytes; on a real part the next byte on the line would overrun instead.
 * (Clearing RXNEIE would not do: the model keeps its interrupt line raised
 * until the data register is read, and the ISR would be entered again and
 * again.) */
void usart1_irq_handler(void)
{
    while (UART_SR & SR_RXNE) {
        const uint8_t head = rx_head;
        if ((uint8_t)(head - rx_tail) >= RX_RING_SIZE) {
            NVIC_ICER1 = USART1_IRQ_BIT;
            return;
        }
        rx_ring[head & (RX_RING_SIZE - 1u)] = (uint8_t)UART_DR;
        rx_head = (uint8_t)(head + 1u);
    }
}

int board_uart_take(uint8_t *byte)
{
    const uint8_t tail = rx_tail;
    if (tail == rx_head)
        return 0;
    *byte = rx_ring[tail & (RX_RING_SIZE - 1u)];
    rx_tail = (uint8_t)(tail + 1u);
    NVIC_ISER1 = USART1_IRQ_BIT; /* there is room again */
    return 1;
}

void board_uart_write(const uint8_t *bytes, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        while (!(UART_SR & SR_TXE)) {
        }
        UART_DR = bytes[i];
    }
}

/* Interrupts are masked between the check and the wfi: one that arrives
 * there stays pending and ends the wfi at once (a pending interrupt wakes
 * the core even while PRIMASK is set), and is taken after cpsie. */
void board_sleep_until_work(uint32_t seen_tick)
{
    __asm volatile("cpsid i" ::: "memory");
    if (rx_head == rx_tail && tick_count == seen_tick)
        __asm volatile("wfi" ::: "memory");
    __asm volatile("cpsie i" ::: "memory");
}
