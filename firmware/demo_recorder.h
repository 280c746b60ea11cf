/*
 * The demo firmware's recorder: its control block (the symbol the host looks
 * for), its buffer and its state, shared by both board variants. A variant
 * sets DEMO_RECORDER_BUFFER_SIZE for its RAM and calls demo_recorder_start()
 * before its timer runs, then demo_recorder_step() from the timer interrupt.
 */
#ifndef TAVRIN_FIRMWARE_DEMO_RECORDER_H
#define TAVRIN_FIRMWARE_DEMO_RECORDER_H

#include <stdint.h>

#include "recorder.h"

extern struct recorder_block tavrin_recorder;

void demo_recorder_start(uint32_t step_period_ns, uint32_t ram_start, uint32_t ram_size);

/* Moves the wave variables, then takes the recorder's step. */
void demo_recorder_step(void);

#endif
