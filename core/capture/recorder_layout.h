// The control block of the target's recorder as the host sees it: fixed
// offsets in little-endian memory (docs/recorder.md), and the codes of its
// byte fields. The firmware's side is firmware/recorder.h; a test holds the
// two to the same numbers.
#pragma once

#include <cstdint>

namespace recorder_layout {

constexpr uint32_t MAGIC = 0x43455254u;  // "TREC"
constexpr uint16_t VERSION = 1;
constexpr uint32_t BLOCK_SIZE = 144;
constexpr uint32_t MAX_CHANNELS = 8;
constexpr uint32_t MAX_DECIMATION = 65535;

// Declared by the firmware.
constexpr uint32_t MAGIC_AT = 0;
constexpr uint32_t VERSION_AT = 4;
constexpr uint32_t BLOCK_SIZE_AT = 6;
constexpr uint32_t BUFFER_ADDRESS_AT = 8;
constexpr uint32_t BUFFER_SIZE_AT = 12;
constexpr uint32_t STEP_PERIOD_AT = 16;
constexpr uint32_t RAM_START_AT = 20;
constexpr uint32_t RAM_SIZE_AT = 24;
constexpr uint32_t DECLARED_SIZE = 28;

// Settings, written by the host in one piece.
constexpr uint32_t SETTINGS_AT = 28;
constexpr uint32_t CHANNEL_COUNT_AT = 28;
constexpr uint32_t MODE_AT = 29;
constexpr uint32_t PRE_PERCENT_AT = 30;
constexpr uint32_t TRIGGER_CHANNEL_AT = 31;
constexpr uint32_t TRIGGER_OP_AT = 32;
constexpr uint32_t DECIMATION_AT = 34;
constexpr uint32_t AUTO_TIMEOUT_AT = 36;
constexpr uint32_t TRIGGER_LO_AT = 40;
constexpr uint32_t TRIGGER_HI_AT = 44;
constexpr uint32_t CHANNELS_AT = 48;
constexpr uint32_t CHANNEL_SIZE = 8;  // address (4), size (1), type (1), reserved (2)
constexpr uint32_t SETTINGS_SIZE = 84;

// The host's command word: the arm, written last and alone.
constexpr uint32_t CONTROL_AT = 112;

// Written by the recorder.
constexpr uint32_t STATUS_AT = 116;
constexpr uint32_t STATE_AT = 116;
constexpr uint32_t ERROR_AT = 117;
constexpr uint32_t SAMPLE_SIZE_AT = 118;
constexpr uint32_t CAPACITY_AT = 120;
constexpr uint32_t ARM_TAG_AT = 124;
constexpr uint32_t WRITE_INDEX_AT = 128;
constexpr uint32_t TRIGGER_INDEX_AT = 132;
constexpr uint32_t SAMPLE_COUNT_AT = 136;
constexpr uint32_t STEP_COUNT_AT = 140;
constexpr uint32_t STATUS_SIZE = 28;

constexpr uint8_t COMMAND_ARM = 1;
constexpr uint8_t COMMAND_STOP = 2;

}  // namespace recorder_layout

enum class RecorderState : uint8_t { Idle = 0, Armed = 1, Filling = 2, Triggered = 3, Done = 4, Invalid = 5 };
enum class RecorderMode : uint8_t { Single = 0, Normal = 1, Auto = 2 };
enum class ChannelKind : uint8_t { Unsigned = 0, Signed = 1, Float = 2 };
enum class TriggerOp : uint8_t {
    Eq = 0,
    Ne = 1,
    Gt = 2,
    Ge = 3,
    Lt = 4,
    Le = 5,
    Rises = 6,
    Falls = 7,
    Changes = 8,
    AllSet = 9,
    AllClear = 10,
};

// "idle", "armed", ... as the block's state byte says; "state N" beyond them.
const char* RecorderStateText(uint8_t state);

// The sentence for the block's error byte after a refused arm.
const char* RecorderErrorText(uint8_t error);

// The command-line word of an operator ("==", "rises", "all-set", ...), and
// back: returns 0, or -1 for a word that is none of them.
const char* TriggerOpWord(TriggerOp op);
int ParseTriggerOp(const char* word, TriggerOp* op);
