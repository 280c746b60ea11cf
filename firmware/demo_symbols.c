/*
 * Pairs the name of each listed variable with its address and size, so a reader can copy its bytes
 * without knowing its type.
 */
#include "demo_symbols.h"

#include "demo_vars.h"
#include "demo_wave.h"

/* The argument must be the bare variable name, as #v keeps its spelling; sizeof covers a whole
   array, so sample_window gives 16. */
#define DEMO_SYMBOL(v) {#v, &(v), (uint32_t)sizeof(v)}

const struct demo_symbol demo_symbols[] = {
    DEMO_SYMBOL(tick_count),     DEMO_SYMBOL(uptime_seconds), DEMO_SYMBOL(loop_count),
    DEMO_SYMBOL(led_state),      DEMO_SYMBOL(operating_mode), DEMO_SYMBOL(adc_raw),
    DEMO_SYMBOL(sine_index),     DEMO_SYMBOL(sine_value),     DEMO_SYMBOL(temperature_c),
    DEMO_SYMBOL(error_flags),    DEMO_SYMBOL(sample_window),  DEMO_SYMBOL(motor),
    DEMO_SYMBOL(trace_head),     DEMO_SYMBOL(trace_buffer),   DEMO_SYMBOL(boot_signature),
    DEMO_SYMBOL(sine_table),     DEMO_SYMBOL(firmware_version), DEMO_SYMBOL(motor_defaults),
    DEMO_SYMBOL(wave_count),     DEMO_SYMBOL(wave_triangle),  DEMO_SYMBOL(wave_bits),
    DEMO_SYMBOL(wave_level),     DEMO_SYMBOL(wave_glitch),    DEMO_SYMBOL(wave_fine),
    DEMO_SYMBOL(rpm_setpoint),   DEMO_SYMBOL(rpm_gain),
};

/* Counted here because the header declares the array without a length. */
const uint32_t demo_symbol_count = sizeof demo_symbols / sizeof demo_symbols[0];
