/*
 * A triggered recorder that runs on the target: the firmware calls
 * recorder_step() from a periodic interrupt, the recorder copies up to eight
 * variables into a RAM buffer, watches one of them for a trigger and stops
 * once the part of the buffer after the trigger is full. The host finds the
 * control block through the ELF symbol the firmware gives it, writes the
 * settings, arms it with one final write of the control word and reads the
 * buffer back with ordinary read-memory requests.
 *
 * Portable C with no allocation and no library calls. Every field of the
 * block is little-endian at a fixed offset (docs/recorder.md has the
 * table); the recorder copies the settings into its own state when it takes
 * an arm, so a host that writes the block while a capture runs changes
 * nothing until the next arm, and the armed path never trusts the block.
 */
#ifndef TAVRIN_FIRMWARE_RECORDER_H
#define TAVRIN_FIRMWARE_RECORDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RECORDER_MAX_CHANNELS = 8,
    RECORDER_MAGIC = 0x43455254u, /* "TREC" in memory order */
    RECORDER_VERSION = 1,
    RECORDER_BLOCK_SIZE = 144,
    RECORDER_MAX_DECIMATION = 65535
};

/* The block's state byte. */
enum recorder_state {
    RECORDER_IDLE = 0,      /* nothing armed, nothing sampled */
    RECORDER_ARMED = 1,     /* sampling, the pre-trigger part full: waiting for the trigger */
    RECORDER_FILLING = 2,   /* sampling, the pre-trigger part not yet full: no trigger taken */
    RECORDER_TRIGGERED = 3, /* sampling the part after the trigger */
    RECORDER_DONE = 4,      /* the buffer holds a whole capture and stays as it is */
    RECORDER_INVALID = 5    /* the last arm was refused (see error); nothing is sampled */
};

enum recorder_mode {
    RECORDER_SINGLE = 0, /* one capture, then done */
    RECORDER_NORMAL = 1, /* as single on the target; the host arms again after each upload */
    RECORDER_AUTO = 2    /* without a trigger after auto_timeout samples, captures anyway */
};

/* How a channel's bytes are read: the trigger compares them by this. */
enum recorder_type { RECORDER_UNSIGNED = 0, RECORDER_SIGNED = 1, RECORDER_FLOAT = 2 };

enum recorder_op {
    RECORDER_EQ = 0,
    RECORDER_NE = 1,
    RECORDER_GT = 2,
    RECORDER_GE = 3,
    RECORDER_LT = 4,
    RECORDER_LE = 5,
    RECORDER_RISES = 6,     /* previous sample below the level, this one at or above it */
    RECORDER_FALLS = 7,     /* previous sample above the level, this one at or below it */
    RECORDER_CHANGES = 8,   /* differs from the previous sample by more than the value (integers) */
    RECORDER_ALL_SET = 9,   /* every bit of the mask set */
    RECORDER_ALL_CLEAR = 10 /* every bit of the mask clear */
};

/* The control word's low byte; its upper 24 bits are the host's tag. */
enum recorder_command { RECORDER_COMMAND_NONE = 0, RECORDER_COMMAND_ARM = 1, RECORDER_COMMAND_STOP = 2 };

/* Why an arm was refused: the block's error byte. */
enum recorder_error {
    RECORDER_OK = 0,
    RECORDER_BAD_CHANNEL_COUNT = 1,
    RECORDER_BAD_CHANNEL_SIZE = 2,
    RECORDER_BAD_CHANNEL_TYPE = 3,
    RECORDER_CHANNEL_OUTSIDE_RAM = 4, /* or not aligned to its size (4 at most) */
    RECORDER_BAD_DECIMATION = 5,
    RECORDER_BAD_PRE_TRIGGER = 6,
    RECORDER_BAD_MODE = 7,
    RECORDER_BAD_TRIGGER_CHANNEL = 8,
    RECORDER_BAD_TRIGGER_OP = 9, /* unknown, or changes on a float channel */
    RECORDER_BAD_TRIGGER_VALUE = 10, /* a mask or delta wider than the channel */
    RECORDER_BAD_TIMEOUT = 11,   /* auto mode with a timeout of 0 */
    RECORDER_BUFFER_TOO_SMALL = 12,
    RECORDER_BAD_COMMAND = 13
};

struct recorder_channel {
    uint32_t address; /* target address, aligned to its size (to 4 for 8 bytes); the
                         recorder reads the aligned word that holds it (two for 8) */
    uint8_t size;     /* 1, 2, 4 or 8 */
    uint8_t type;     /* enum recorder_type; float needs size 4 or 8 */
    uint8_t reserved[2];
};

/* The control block. Offsets are fixed: docs/recorder.md. */
struct recorder_block {
    /* Declared by the firmware (recorder_init); the host only reads them. */
    uint32_t magic;          /* 0   RECORDER_MAGIC */
    uint16_t version;        /* 4   RECORDER_VERSION */
    uint16_t block_size;     /* 6   RECORDER_BLOCK_SIZE */
    uint32_t buffer_address; /* 8 */
    uint32_t buffer_size;    /* 12  bytes */
    uint32_t step_period_ns; /* 16  time between two recorder_step() calls */
    uint32_t ram_start;      /* 20  channels must lie in [ram_start, ram_start + ram_size) */
    uint32_t ram_size;       /* 24 */
    /* Settings, written by the host before it arms. */
    uint8_t channel_count;   /* 28  1..8 */
    uint8_t mode;            /* 29  enum recorder_mode */
    uint8_t pre_percent;     /* 30  0..100: share of the buffer before the trigger */
    uint8_t trigger_channel; /* 31  < channel_count */
    uint8_t trigger_op;      /* 32  enum recorder_op */
    uint8_t reserved0;       /* 33 */
    uint16_t decimation;     /* 34  a sample every N steps, 1..65535 */
    uint32_t auto_timeout;   /* 36  auto mode: samples to wait for the trigger */
    uint32_t trigger_lo;     /* 40  the level, delta or mask: low 32 bits, */
    uint32_t trigger_hi;     /* 44  and high 32 bits; see docs/recorder.md */
    struct recorder_channel channels[RECORDER_MAX_CHANNELS]; /* 48 */
    /* The host's command, taken (and cleared) at the next step. */
    uint32_t control; /* 112 */
    /* Written by the recorder only. */
    uint8_t state;          /* 116 enum recorder_state */
    uint8_t error;          /* 117 enum recorder_error of the last refused arm */
    uint16_t sample_size;   /* 118 bytes of one sample: 4 per word (see docs/recorder.md) */
    uint32_t capacity;      /* 120 samples the buffer holds */
    uint32_t arm_tag;       /* 124 the tag of the arm being served */
    uint32_t write_index;   /* 128 where the next sample goes, once done */
    uint32_t trigger_index; /* 132 where the trigger sample is */
    uint32_t sample_count;  /* 136 samples taken since the arm: at the trigger and once done */
    uint32_t step_count;    /* 140 steps since the arm */
};

/* The recorder's own state. Keep it outside the memory that host writes may
 * change: it holds the buffer pointer the armed path writes through. */
struct recorder {
    struct recorder_block *block;
    uint8_t *buffer;
    uint32_t buffer_size;
    uintptr_t memory_base; /* added to a channel's target address to read it */
    uint32_t ram_start;    /* where channels may be, as recorder_init was told */
    uint32_t ram_size;
    uint32_t state;
    uint32_t word_count;     /* 32-bit words in a sample */
    uint32_t trigger_word;   /* the trigger channel's first word in a sample */
    uint32_t trigger_shift;  /* its bits' place in that word (channels up to 4 bytes) */
    uint32_t trigger_mask;
    uint32_t wide;           /* the trigger channel has 8 bytes: 64-bit keys */
    uint32_t invert;
    uint32_t previous_invert;
    uint32_t automatic;
    uint32_t simple;         /* ==, !=, >, >=, <, <= up to 4 bytes: one range test */
    uint32_t simple_lo;
    uint32_t simple_span;
    uint32_t countdown;      /* steps until the next sample; 0 while not sampling */
    uint32_t decimation;
    uint32_t sample_size;    /* bytes: 4 * word_count */
    /* The aligned words the channels are read from, in channel order: one
     * for a channel of up to 4 bytes (the word that holds it), two for 8. */
    const uint32_t *sources[2 * RECORDER_MAX_CHANNELS];
    uint32_t *write_ptr;
    uint32_t *buffer_end;    /* buffer + capacity samples */
    uint32_t capacity;
    uint32_t pre_samples;    /* samples before the trigger sample */
    uint32_t left;           /* filling: samples until triggers are taken;
                                triggered: samples until the capture is whole */
    uint32_t auto_left;      /* auto mode: armed samples until it triggers anyway */
    /* The trigger as ranges of keys (values mapped so that unsigned order
     * is the channel's order): a sample meets it when
     * ((((key - (previous & differential)) + add) & and_mask) - lo <= span)
     * != invert, and (previous - previous_lo <= previous_span) !=
     * previous_invert. A trigger channel of up to 4 bytes uses the low 32
     * bits only. */
    uint64_t differential;   /* changes: all ones, so the test is on key - previous */
    uint64_t negative_mask; /* float: the sign bit; otherwise 0 */
    uint64_t negative_xor;  /* applied to a key whose negative_mask bit is set */
    uint64_t positive_xor;  /* applied otherwise */
    uint64_t add;
    uint64_t and_mask;
    uint64_t lo;
    uint64_t span;
    uint64_t previous_lo;
    uint64_t previous_span;
    uint64_t previous;       /* the previous sample's key, 8-byte channels */
    uint32_t previous32;     /* and channels of up to 4 bytes */
};

/*
 * Prepares r and fills in the block's declared part. buffer holds
 * buffer_size bytes and is 4-byte aligned; the block and the buffer are at host addresses, and
 * memory_base is what turns a target address into a host one (0 on the
 * target itself; a simulator passes its memory's host base). Channels are
 * allowed in [ram_start, ram_start + ram_size) of the target's addresses.
 */
void recorder_init(struct recorder *r, struct recorder_block *block, uint8_t *buffer, uint32_t buffer_size,
                   uint32_t step_period_ns, uint32_t ram_start, uint32_t ram_size, uintptr_t memory_base);

/* One step: takes a pending command, then samples when due. Call it from the
 * periodic interrupt at the declared period. */
void recorder_step(struct recorder *r);

/* The value of a channel's bytes (zero-extended raw bits) as the key the
 * trigger compares: unsigned order of keys is the order of the values, for
 * signed integers and for floats and doubles (by their bits, with -0 below
 * +0 and NaNs beyond the infinities). size is 1, 2, 4 or 8. */
uint64_t recorder_key(uint64_t raw, uint8_t size, uint8_t type);

#ifdef __cplusplus
}
#endif

#endif
