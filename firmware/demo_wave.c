/*
 * Advances one step counter and derives the other wave variables from its new value alone.
 */
#include "demo_wave.h"

volatile uint32_t wave_count;
volatile int16_t wave_triangle;
volatile uint8_t wave_bits;
volatile float wave_level;
volatile int32_t wave_glitch;
volatile wave_double wave_fine;

void demo_wave_step(void)
{
    const uint32_t n = wave_count + 1u;
    const uint32_t t = n % 2000u;
    /* The cast keeps the subtraction signed: t = 0 gives -500, t = 1000 the peak of 500. */
    const int16_t triangle = (int16_t)(t < 1000u ? (int32_t)t - 500 : 1500 - (int32_t)t);
    wave_count = n;
    wave_triangle = triangle;
    wave_bits = (uint8_t)(n >> 3);
    wave_level = (float)triangle * 0.25f;
    wave_glitch = triangle + ((n & 1023u) == 0 ? 100 : 0);
    wave_fine = (double)triangle * 0.125;
}
