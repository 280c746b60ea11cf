#include "demo_vars.h"

volatile uint32_t tick_count;
uint32_t uptime_seconds;
uint32_t loop_count;
uint8_t led_state;
uint8_t operating_mode = 1;
uint16_t adc_raw;
int16_t sine_index;
int16_t sine_value;
float temperature_c = 21.5f;
uint32_t error_flags;
uint8_t sample_window[SAMPLE_WINDOW_LENGTH];
struct motor_status motor = {0, 0, MOTOR_STOPPED, 0, 0, 0, 0.0f};
uint16_t trace_head;
uint8_t trace_buffer[TRACE_BUFFER_LENGTH];

/* A section of their own, which the link puts after all the variables above. */
__attribute__((section(".tuning"))) uint16_t rpm_setpoint = 1500;
__attribute__((section(".tuning"))) uint16_t rpm_gain = 100;

uint32_t boot_signature = 0xC0DEFEEDu;

const char firmware_version[16] = "demo-fw 1.2.0";

const struct motor_status motor_defaults = {1500, 250, MOTOR_STOPPED, 0, 25, 0, 0.6f};

/* round(2000 * sin(2 pi i / 64)) */
const int16_t sine_table[SINE_TABLE_LENGTH] = {
    0,     196,   390,   581,   765,   943,   1111,  1269,  1414,  1546,  1663,
    1764,  1848,  1914,  1962,  1990,  2000,  1990,  1962,  1914,  1848,  1764,
    1663,  1546,  1414,  1269,  1111,  943,   765,   581,   390,   196,   0,
    -196,  -390,  -581,  -765,  -943,  -1111, -1269, -1414, -1546, -1663, -1764,
    -1848, -1914, -1962, -1990, -2000, -1990, -1962, -1914, -1848, -1764, -1663,
    -1546, -1414, -1269, -1111, -943,  -765,  -581,  -390,  -196,
};

enum { ERROR_ADC_HIGH = 1u << 0, ERROR_OVER_CURRENT = 1u << 1, ERROR_TRACE_WRAPPED = 1u << 8 };

void demo_tick(void)
{
    tick_count = tick_count + 1;
}

/* The code that changed with the set points sits after the constants in
 * flash (.tuning_text), so that the constants keep their addresses. */
#define TUNING_CODE __attribute__((section(".tuning_text")))

/* The running speed: rpm_gain percent of the way from rpm to target. */
TUNING_CODE static uint16_t follow(uint16_t rpm, int32_t target)
{
    if (target < 0)
        target = 0;
    if (target > 0xFFFF)
        target = 0xFFFF;
    const int32_t gain = rpm_gain > 100u ? 100 : (int32_t)rpm_gain;
    return (uint16_t)(rpm + (target - (int32_t)rpm) * gain / 100);
}

/* Motor cycle of 8 s: ramp up to rpm_setpoint for 2 s, run there for 4 s,
 * brake for 1 s, rest 1 s. */
TUNING_CODE static void update_motor(uint32_t now)
{
    const uint32_t phase = now % 8000u;
    const uint32_t setpoint = rpm_setpoint;
    if (phase < 2000u) {
        motor.state = MOTOR_RAMPING;
        motor.rpm = (uint16_t)(phase * setpoint / 2000u);
    } else if (phase < 6000u) {
        motor.state = MOTOR_RUNNING;
        motor.rpm = follow(motor.rpm, (int32_t)setpoint + sine_value / 40);
    } else if (phase < 7000u) {
        motor.state = MOTOR_BRAKING;
        motor.rpm = (uint16_t)((7000u - phase) * setpoint / 1000u);
    } else {
        motor.state = MOTOR_STOPPED;
        motor.rpm = 0;
    }
    motor.ramp_step = motor_defaults.ramp_step;
    motor.current_ma = (int16_t)(motor.state == MOTOR_STOPPED ? 0 : motor_defaults.current_ma + motor.rpm / 8);
    /* Full duty at twice the default speed, and no more. */
    const uint32_t full = motor_defaults.rpm * 2u;
    motor.duty = (float)(motor.rpm < full ? motor.rpm : full) / (float)full;
    motor.fault = motor.current_ma > 440;
    if (motor.state != MOTOR_STOPPED)
        motor.run_ticks++;
}

TUNING_CODE void demo_update(void)
{
    const uint32_t now = tick_count;
    loop_count++;
    uptime_seconds = now / 1000u;
    led_state = (uint8_t)((now / 500u) & 1u);
    operating_mode = (uint8_t)(1u + (now / 10000u) % 3u);
    adc_raw = (uint16_t)((now * 7u) & 0x0FFFu);
    sine_index = (int16_t)((now / 16u) % SINE_TABLE_LENGTH);
    sine_value = sine_table[sine_index];
    temperature_c = 21.5f + (float)sine_value / 400.0f;
    sample_window[now % SAMPLE_WINDOW_LENGTH] = (uint8_t)(adc_raw >> 4);

    update_motor(now);

    error_flags &= ~(uint32_t)(ERROR_ADC_HIGH | ERROR_OVER_CURRENT);
    if (adc_raw > 4000u)
        error_flags |= ERROR_ADC_HIGH;
    if (motor.fault)
        error_flags |= ERROR_OVER_CURRENT;

    /* One trace record of four bytes every 10 ticks: low tick byte, mode,
     * motor state, ADC high byte. */
    if (now % 10u == 0u) {
        /* The host may write any value to trace_head: a head without room
         * for a whole record starts the buffer over, as a wrap does. */
        uint16_t head = trace_head;
        if (head > TRACE_BUFFER_LENGTH - 4u) {
            head = 0;
            error_flags |= ERROR_TRACE_WRAPPED;
        }
        trace_buffer[head] = (uint8_t)(now / 10u);
        trace_buffer[head + 1u] = operating_mode;
        trace_buffer[head + 2u] = motor.state;
        trace_buffer[head + 3u] = (uint8_t)(adc_raw >> 4);
        head = (uint16_t)(head + 4u);
        if (head >= TRACE_BUFFER_LENGTH) {
            head = 0;
            error_flags |= ERROR_TRACE_WRAPPED;
        }
        trace_head = head;
    }
}
