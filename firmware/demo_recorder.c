#include "demo_recorder.h"

#include "demo_wave.h"

#ifndef DEMO_RECORDER_BUFFER_SIZE
#define DEMO_RECORDER_BUFFER_SIZE 8192
#endif

/* The block sits with the variables, where host writes may go; the linker
 * scripts place it after all of them, so that no variable moves. The buffer
 * and the recorder's own state sit beyond the writable memory: the host only
 * reads the buffer, and the state holds the pointer the recorder writes
 * through. */
__attribute__((section(".bss.recorder_block"))) struct recorder_block tavrin_recorder;
__attribute__((section(".bss.recorder"), aligned(4))) static uint8_t recorder_buffer[DEMO_RECORDER_BUFFER_SIZE];
__attribute__((section(".bss.recorder"))) static struct recorder recorder;

void demo_recorder_start(uint32_t step_period_ns, uint32_t ram_start, uint32_t ram_size)
{
    recorder_init(&recorder, &tavrin_recorder, recorder_buffer, sizeof recorder_buffer, step_period_ns,
                  ram_start, ram_size, 0);
}

void demo_recorder_step(void)
{
    demo_wave_step();
    recorder_step(&recorder);
}
