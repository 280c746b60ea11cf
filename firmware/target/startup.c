/* Reset, vector table and the 1 kHz SysTick of the demo firmware, which
 * takes the recorder's step and then the demo's tick. */
#include <stdint.h>

#include "../demo_recorder.h"
#include "../demo_vars.h"

extern uint32_t __data_start, __data_end, __data_load, __bss_start, __bss_end, __stack_top;
extern uint8_t __ram_start[], __ram_end[];
extern uint32_t __tuning_start, __tuning_end, __tuning_load;
extern int main(void);

void reset_handler(void);
void systick_handler(void);
void default_handler(void);

/* SysTick is part of every Cortex-M3, at the same address on every part. */
#define SYST_CSR (*(volatile uint32_t *)0xE000E010u)
#define SYST_RVR (*(volatile uint32_t *)0xE000E014u)
#define SYST_CVR (*(volatile uint32_t *)0xE000E018u)
#define CORE_CLOCK_HZ 8000000u

__attribute__((section(".isr_vector"), used)) static void (*const vector_table[16])(void) = {
    (void (*)(void))(&__stack_top),
    reset_handler,
    default_handler, /* NMI */
    default_handler, /* HardFault */
    default_handler, /* MemManage */
    default_handler, /* BusFault */
    default_handler, /* UsageFault */
    0, 0, 0, 0,
    default_handler, /* SVCall */
    default_handler, /* DebugMonitor */
    0,
    default_handler, /* PendSV */
    systick_handler,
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

    demo_recorder_start(1000000u, (uint32_t)(uintptr_t)__ram_start, (uint32_t)(__ram_end - __ram_start));
    SYST_RVR = CORE_CLOCK_HZ / 1000u - 1u;
    SYST_CVR = 0;
    SYST_CSR = 7; /* processor clock, interrupt, enable */

    main();
    for (;;) {
    }
}

void systick_handler(void)
{
    demo_recorder_step();
    demo_tick();
}

void default_handler(void)
{
    for (;;) {
    }
}
