/*
 * The demo firmware's watched variables and the code that keeps them moving.
 * Portable C: the target's main loop calls demo_update(), and the host build
 * of the same file lets the simulator move its copies exactly the same way.
 * Types are chosen so that the layout is the same on the target (AAPCS) and
 * on a little-endian 64-bit host: no pointers, no long, no double.
 */
#ifndef TAVRIN_FIRMWARE_DEMO_VARS_H
#define TAVRIN_FIRMWARE_DEMO_VARS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { SINE_TABLE_LENGTH = 64, SAMPLE_WINDOW_LENGTH = 16, TRACE_BUFFER_LENGTH = 600 };

enum motor_state { MOTOR_STOPPED = 0, MOTOR_RAMPING = 1, MOTOR_RUNNING = 2, MOTOR_BRAKING = 3 };

struct motor_status {
    uint16_t rpm;
    int16_t current_ma;
    uint8_t state;      /* enum motor_state */
    uint8_t fault;      /* 1 while the over-current flag is latched */
    uint16_t ramp_step;
    uint32_t run_ticks;
    float duty;         /* 0.0 .. 1.0 */
};

/* Written by the 1 kHz tick interrupt only. */
extern volatile uint32_t tick_count;

extern uint32_t uptime_seconds;
extern uint32_t loop_count;
extern uint8_t led_state;
extern uint8_t operating_mode;       /* 1..3, changes every 10 s */
extern uint16_t adc_raw;             /* 12-bit sawtooth */
extern int16_t sine_index;           /* 0 .. SINE_TABLE_LENGTH-1 */
extern int16_t sine_value;
extern float temperature_c;
extern uint32_t error_flags;
extern uint8_t sample_window[SAMPLE_WINDOW_LENGTH];
extern struct motor_status motor;
extern uint16_t trace_head;
extern uint8_t trace_buffer[TRACE_BUFFER_LENGTH];

/* Set points to tune while it runs: the motor runs at rpm_setpoint (plus
 * its ripple), closing rpm_gain percent of the gap each update (0 holds
 * it, 100 or more follows at once). They come after every other variable,
 * so that adding them moved none. */
extern uint16_t rpm_setpoint;
extern uint16_t rpm_gain;

/* Written once at build time and never changed. */
extern uint32_t boot_signature;
extern const int16_t sine_table[SINE_TABLE_LENGTH];
extern const char firmware_version[16];
extern const struct motor_status motor_defaults;

/* The tick interrupt's body. */
void demo_tick(void);

/* One pass of the main loop's bookkeeping for the current tick_count. */
void demo_update(void);

#ifdef __cplusplus
}
#endif

#endif
