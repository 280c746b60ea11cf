/* Reset, vector table and the 10 kHz SysTick of the board variant: every
 * interrupt takes the recorder's step, every tenth the demo's 1 kHz tick.
 * QEMU's
 * stm32vldiscovery runs the core, and SysTick with it, at 24 MHz from reset,
 * and USART1's interrupt sits at position 37 of the part's vector table.
 * A real STM32F100 starts on its 8 MHz internal oscillator and needs its PLL
 * set up for 24 MHz; QEMU does not model the clock controller (its ready
 * flags read as zero, so waiting for them would never end), which is why
 * this variant is for the emulated board and target/ for real ones. */
#include <stdint.h>

#include "../demo_recorder.h"
#include "../demo_vars.h"
#include "board.h"

extern uint32_t __data_start, __data_end, __data_load, __bss_start, __bss_end, __stack_top;
extern uint8_t __ram_start[], __ram_end[];
extern uint32_t __tuning_start, __tuning_end, __tuning_load;
extern int main(void);

void reset_handler(void);
void systick_handler(void);
void default_handler(void);

#define SYST_CSR (*(volatile uint32_t *)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t *)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t *)0xE000E018u)

enum { STEP_RATE_HZ = 10000, STEPS_PER_TICK = STEP_RATE_HZ / 1000 };
enum { CORE_VECTORS = 16, USART1_IRQ = 37, VECTOR_COUNT = CORE_VECTORS + USART1_IRQ + 1 };

__attribute__((section(".isr_vector"), used)) static void (*const vector_table[VECTOR_COUNT])(void) = {
    [0] = (void (*)(void))(&__stack_top),
    [1] = reset_handler,
    [2] = default_handler,  /* NMI */
    [3] = default_handler,  /* HardFault */
    [4] = default_handler,  /* MemManage */
    [5] = default_handler,  /* BusFault */
    [6] = default_handler,  /* UsageFault */
    [11] = default_handler, /* SVCall */
    [12] = default_handler, /* DebugMonitor */
    [14] = default_handler, /* PendSV */
    [15] = systick_handler,
    [CORE_VECTORS + USART1_IRQ] = usart1_irq_handler,
};

void reset_handler(void)
{
    uint32_t *src = &__data_load;
    for (uint32_t *dst = &__data_start; dst < &__data_end;)
        *dst++ = *src++;
    for (uint32_t *dst = &__bss_start; dst < &__bss_end;)
        *dst++ = 0;
    src = &__tuning_load;
    for (uint32_t *dst = &__tuning_start; dst < &__tuning_end;)
        *dst++ = *src++;

    demo_recorder_start(1000000000u / STEP_RATE_HZ, (uint32_t)(uintptr_t)__ram_start,
                        (uint32_t)(__ram_end - __ram_start));
    SYST_RVR = BOARD_CORE_CLOCK_HZ / STEP_RATE_HZ - 1u;
    SYST_CVR = 0;
    SYST_CSR = 7; /* processor clock, interrupt, enable */

    main();
    for (;;) {
    }
}

/* Beyond the memory that host writes may change, like the driver's state. */
__attribute__((section(".bss.board"))) static uint8_t steps_to_tick;

void systick_handler(void)
{
    demo_recorder_step();
    if (++steps_to_tick == STEPS_PER_TICK) {
        steps_to_tick = 0;
        demo_tick();
    }
}

/* Unused vectors are zero: a stray interrupt there faults, and the fault
 * lands here. */
void default_handler(void)
{
    for (;;) {
    }
}
