/* The board variant's memory map: QEMU's stm32vldiscovery, an STM32F100RB
 * with 128 KiB of flash and 8 KiB of SRAM. The stack starts at the top of
 * SRAM, so a map with more RAM than the part has does not boot. */
ENTRY(reset_handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 8K
}

__flash_start = ORIGIN(FLASH);
__flash_end = ORIGIN(FLASH) + LENGTH(FLASH);
__ram_start = ORIGIN(RAM);
__ram_end = ORIGIN(RAM) + LENGTH(RAM);
__stack_top = __ram_end;

SECTIONS
{
    .isr_vector : { KEEP(*(.isr_vector)) } > FLASH

    .text : { *(.text*) } > FLASH

    /* The constants follow the code, no lower than where the first release
     * put them; the recorder's code has since pushed them up. Code for the
     * set points goes after them, in .tuning_text. The variables in RAM
     * keep their addresses. */
    .rodata MAX(ADDR(.text) + SIZEOF(.text), 0x08000ec4) : {
        *(.rodata*)
        . = ALIGN(4);
    } > FLASH

    .tuning_text : { *(.tuning_text) } > FLASH

    .data : {
        __data_start = .;
        *(.data*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    /* The demo's variables first, then the recorder's control block, then
     * the UART driver's own state (board/uart_irq.c puts it in
     * .bss.uart_driver) and the recorder's buffer and state: the host may
     * write __data_start .. __variables_end, and so never the receive ring
     * or the pointer the recorder writes through. */
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss)
        *(COMMON)
        . = ALIGN(4);
        *(.bss.recorder_block)
        . = ALIGN(4);
        __variables_end = .;
        *(.bss.board .bss.uart_driver)
        . = ALIGN(4);
    } > RAM

    /* A section of its own: its 8-byte alignment must not move .bss. */
    .recorder (NOLOAD) : {
        *(.bss.recorder)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    /* Variables added after the first release, after everything else so
     * that no address moves; loaded from flash as .data is, and writable by
     * the host as the variables before the driver's state are. */
    .tuning : {
        __tuning_start = .;
        KEEP(*(.tuning))
        . = ALIGN(4);
        __tuning_end = .;
    } > RAM AT > FLASH
    __tuning_load = LOADADDR(.tuning);

    /* What is left between the variables and the top of SRAM is the stack;
     * the link fails when less than this is left. */
    ASSERT(__ram_end - __tuning_end >= 2048, "less than 2 KiB of SRAM left for the stack")

    /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
