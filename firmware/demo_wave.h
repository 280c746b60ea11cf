/*
 * Variables that the demo firmware moves at every recorder step, from the
 * same interrupt that calls the recorder, so that a capture of them can be
 * checked sample by sample. Each is a function of wave_count, the number of
 * steps since reset:
 *   wave_count     n
 *   wave_triangle  t - 500 for t < 1000, else 1500 - t, where t = n % 2000
 *   wave_level     wave_triangle * 0.25 (a float)
 *   wave_fine      wave_triangle * 0.125 (a double)
 *   wave_bits      (n >> 3) & 0xFF
 *   wave_glitch    wave_triangle, plus 100 when n % 1024 == 0
 */
#ifndef TAVRIN_FIRMWARE_DEMO_WAVE_H
#define TAVRIN_FIRMWARE_DEMO_WAVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern volatile uint32_t wave_count;
extern volatile int16_t wave_triangle;
extern volatile uint8_t wave_bits;
extern volatile float wave_level;
extern volatile int32_t wave_glitch;
/* At a 4-byte boundary, as AAPCS allows no less, so that no demo variable
 * before it moves for its sake. */
typedef double wave_double __attribute__((aligned(4)));
extern volatile wave_double wave_fine;

/* Moves every wave variable to step wave_count + 1. */
void demo_wave_step(void);

#ifdef __cplusplus
}
#endif

#endif
