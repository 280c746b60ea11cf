// The demo variables' update code, run for long enough to wrap every cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "demo_extremes.h"
#include "demo_symbols.h"
#include "demo_vars.h"

namespace {

TEST(DemoVars, UpdatesStayInRangeOverManyCycles)
{
    bool sawEveryMotorState[4] = {};
    for (int i = 0; i < 100000; ++i) {
        demo_tick();
        demo_update();
        ASSERT_GE(sine_index, 0);
        ASSERT_LT(sine_index, SINE_TABLE_LENGTH);
        ASSERT_EQ(sine_value, sine_table[sine_index]);
        ASSERT_LT(trace_head, TRACE_BUFFER_LENGTH);
        ASSERT_EQ(trace_head % 4, 0);
        ASSERT_GE(operating_mode, 1);
        ASSERT_LE(operating_mode, 3);
        ASSERT_LE(adc_raw, 0x0FFF);
        ASSERT_LE(motor.state, MOTOR_BRAKING);
        ASSERT_GE(motor.duty, 0.0f);
        ASSERT_LE(motor.duty, 1.0f);
        sawEveryMotorState[motor.state] = true;
    }
    EXPECT_EQ(tick_count, 100000u);
    EXPECT_EQ(uptime_seconds, 100u);
    for (bool seen : sawEveryMotorState)
        EXPECT_TRUE(seen);
    EXPECT_NE(error_flags & (1u << 8), 0u) << "the trace buffer must have wrapped";
    EXPECT_EQ(boot_signature, 0xC0DEFEEDu);
}

// Each writable variable in turn holds each of its extremes while the loop
// runs past several trace records; the update code must stay inside its
// arrays (the ASan build sees any step outside) and bring trace_head back.
TEST(DemoVars, ExtremeValuesOfEveryWritableVariableKeepTheUpdateInBounds)
{
    for (const std::string& name : kWritableDemoVariables) {
        const demo_symbol* symbol = nullptr;
        for (uint32_t i = 0; i < demo_symbol_count; ++i) {
            if (name == demo_symbols[i].name)
                symbol = &demo_symbols[i];
        }
        ASSERT_NE(symbol, nullptr) << name;
        for (const std::vector<uint8_t>& bytes : ExtremeBytes(symbol->size)) {
            std::memcpy(const_cast<void*>(symbol->host), bytes.data(), bytes.size());
            for (int i = 0; i < 50; ++i) {
                demo_tick();
                demo_update();
            }
            ASSERT_LE(trace_head, TRACE_BUFFER_LENGTH - 4) << name << " = 0x" << std::hex << +bytes.back();
        }
    }
}

// Runs the loop to tick `until` (the motor's phase is tick_count % 8000).
void RunTo(uint32_t until)
{
    while (tick_count < until) {
        demo_tick();
        demo_update();
    }
}

// The set points: the motor ramps to rpm_setpoint and runs there, closing
// rpm_gain percent of the gap each update; 0 holds the speed, and any gain
// or set point keeps duty and current in range.
TEST(DemoVars, TheMotorFollowsItsSetPointWithItsGain)
{
    const uint16_t savedSetpoint = rpm_setpoint, savedGain = rpm_gain;
    EXPECT_EQ(rpm_setpoint, 1500u);
    EXPECT_EQ(rpm_gain, 100u);
    const uint32_t cycle = (tick_count / 8000u + 1u) * 8000u;
    rpm_setpoint = 2400;
    RunTo(cycle + 3000u);  // running, at full gain: on the set point with its ripple
    EXPECT_EQ(motor.state, MOTOR_RUNNING);
    EXPECT_EQ(motor.rpm, 2400 + sine_value / 40);
    EXPECT_FLOAT_EQ(motor.duty, 2400.0f / 3000.0f + static_cast<float>(sine_value / 40) / 3000.0f);

    rpm_gain = 0;  // held where it is
    const uint16_t held = motor.rpm;
    rpm_setpoint = 600;
    RunTo(cycle + 3500u);
    EXPECT_EQ(motor.rpm, held);

    rpm_gain = 10;  // a tenth of the gap each update: down towards 600, not there at once
    RunTo(cycle + 3501u);
    const int32_t gap = static_cast<int32_t>(held) - (600 + sine_value / 40);
    EXPECT_NEAR(static_cast<int32_t>(motor.rpm), static_cast<int32_t>(held) - gap / 10, 1);
    RunTo(cycle + 3700u);
    EXPECT_NEAR(motor.rpm, 600 + sine_value / 40, 60);

    rpm_setpoint = 0xFFFF;
    rpm_gain = 0xFFFF;
    RunTo(cycle + 4000u);
    EXPECT_LE(motor.duty, 1.0f);
    EXPECT_EQ(motor.rpm, std::min(0xFFFF, 0xFFFF + sine_value / 40));  // clamped, never wrapped
    rpm_setpoint = savedSetpoint;
    rpm_gain = savedGain;
}

TEST(DemoVars, SymbolTableNamesEveryVariableOnce)
{
    for (uint32_t i = 0; i < demo_symbol_count; ++i) {
        EXPECT_GT(demo_symbols[i].size, 0u) << demo_symbols[i].name;
        for (uint32_t j = i + 1; j < demo_symbol_count; ++j)
            EXPECT_STRNE(demo_symbols[i].name, demo_symbols[j].name);
    }
    EXPECT_EQ(sizeof(motor_status), 16u) << "the host layout must match the target's";
}

}  // namespace
