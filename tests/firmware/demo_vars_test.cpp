// The demo variables' update code, run for long enough to wrap every cycle.
#include <gtest/gtest.h>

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
