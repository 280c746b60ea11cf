/* Demo firmware memory map: a Cortex-M3 with 128 KiB of flash and 20 KiB of
 * SRAM. Adjust ORIGIN and LENGTH to your part. */
ENTRY(reset_handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 128K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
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
    .rodata MAX(ADDR(.text) + SIZEOF(.text), 0x08000d60) : {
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

    /* The variables, then the recorder's control block: the host may write
     * __data_start .. __variables_end. The recorder's buffer and its own
     * state (.bss.recorder) come after, beyond its reach. */
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss)
        *(COMMON)
        . = ALIGN(4);
        *(.bss.recorder_block)
        . = ALIGN(4);
        __variables_end = .;
    } > RAM

    /* A section of its own: its 8-byte alignment must not move .bss. */
    .recorder (NOLOAD) : {
        *(.bss.recorder)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    /* Variables added after the first release, after all the others so
     * that none of theirs moves; loaded from flash as .data is. */
    .tuning : {
        __tuning_start = .;
        KEEP(*(.tuning))
        . = ALIGN(4);
        __tuning_end = .;
    } > RAM AT > FLASH
    __tuning_load = LOADADDR(.tuning);

    /DISCARD/ : { *(.ARM.exidx*) *(.comment) }
}
