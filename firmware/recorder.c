#include "recorder.h"

#include <stddef.h>

/* The block's layout is part of the protocol with the host: a change of a
 * field's offset must be a new version. */
typedef char recorder_block_size_check[sizeof(struct recorder_block) == RECORDER_BLOCK_SIZE ? 1 : -1];
typedef char recorder_control_offset_check[offsetof(struct recorder_block, control) == 112 ? 1 : -1];
typedef char recorder_step_offset_check[offsetof(struct recorder_block, step_count) == 140 ? 1 : -1];

static uint64_t all_ones(uint8_t size)
{
    return size >= 8 ? ~(uint64_t)0 : ((uint64_t)1 << (size * 8u)) - 1u;
}

static void key_masks(uint8_t size, uint8_t type, uint64_t *negative_mask, uint64_t *negative_xor,
                      uint64_t *positive_xor)
{
    const uint64_t sign = (uint64_t)1 << (size * 8u - 1u);
    *negative_mask = 0;
    *negative_xor = 0;
    *positive_xor = 0;
    if (type == RECORDER_SIGNED) {
        /* Flipping the sign bit turns two's complement order into unsigned
         * order, and keeps differences as they are. */
        *positive_xor = sign;
    } else if (type == RECORDER_FLOAT) {
        /* IEEE 754: positive values order as their bits once the sign bit is
         * set; negative ones in reverse, so all their bits are inverted. */
        *negative_mask = sign;
        *negative_xor = all_ones(size);
        *positive_xor = sign;
    }
}

uint64_t recorder_key(uint64_t raw, uint8_t size, uint8_t type)
{
    uint64_t negative_mask, negative_xor, positive_xor;
    key_masks(size, type, &negative_mask, &negative_xor, &positive_xor);
    return raw ^ ((raw & negative_mask) ? negative_xor : positive_xor);
}

/* A state in which nothing is sampled stops the countdown at 0, which is
 * what the step looks at first. */
static void publish_state(struct recorder *r, uint8_t state)
{
    r->state = state;
    r->block->state = state;
    if (state < RECORDER_ARMED || state > RECORDER_TRIGGERED)
        r->countdown = 0;
}

static uint8_t refuse(struct recorder *r, uint8_t error)
{
    r->block->error = error;
    publish_state(r, RECORDER_INVALID);
    return error;
}

/* ==, !=, >, >=, <, <= on a channel of up to 4 bytes as one range
 * test, (key - simple_lo) <= simple_span, with no invert: the complement
 * of a range is the range that wraps around the rest of the key space. An
 * empty complement (> the largest key, < the smallest) cannot be written
 * so and keeps the general test. */
static void simplify(struct recorder *r, uint8_t op, uint8_t size)
{
    r->simple = 0;
    if (op > RECORDER_LE || size == 8)
        return;
    const uint32_t max = (uint32_t)all_ones(size);
    const uint32_t lo = (uint32_t)r->lo;
    const uint32_t span = (uint32_t)r->span;
    if (!r->invert) {
        r->simple_lo = lo;
        r->simple_span = span;
    } else {
        if (span == max)
            return;
        /* Keys are below 2^(8 size): the complement of [lo, lo + span]
         * there is [lo + span + 1, lo - 1], wrapping at max. Keys never
         * reach past max, so the test may run on all 32 bits once the
         * wrapped part is moved into them. */
        r->simple_lo = (lo + span + 1u) & max;
        r->simple_span = max - span - 1u;
        if (size < 4 && r->simple_lo + r->simple_span > max) {
            /* A wrap inside a narrow key space: not one 32-bit range. */
            return;
        }
    }
    r->simple = 1;
}

/* (count - 1) * percent / 100 in 32 bits without overflow, for any count. */
static uint32_t share_of(uint32_t count, uint8_t percent)
{
    const uint32_t n = count - 1u;
    return n / 100u * percent + n % 100u * percent / 100u;
}

/* The trigger as key ranges (see struct recorder). */
static int set_trigger(struct recorder *r, uint8_t op, uint64_t value, uint8_t size, uint8_t type)
{
    const uint64_t max = all_ones(size);
    const uint64_t level = recorder_key(value, size, type);
    key_masks(size, type, &r->negative_mask, &r->negative_xor, &r->positive_xor);
    r->and_mask = ~(uint64_t)0;
    r->add = 0;
    r->differential = 0;
    r->previous = 0;
    r->invert = 0;
    r->previous_invert = 0;
    r->previous_lo = 0;
    r->previous_span = ~(uint64_t)0;
    switch (op) {
    case RECORDER_EQ:
    case RECORDER_NE:
        r->lo = level;
        r->span = 0;
        r->invert = op == RECORDER_NE;
        break;
    case RECORDER_GE:
    case RECORDER_LT: /* not >= */
        r->lo = level;
        r->span = max - level;
        r->invert = op == RECORDER_LT;
        break;
    case RECORDER_LE:
    case RECORDER_GT: /* not <= */
        r->lo = 0;
        r->span = level;
        r->invert = op == RECORDER_GT;
        break;
    case RECORDER_RISES: /* now >= level, before not >= level */
        r->lo = level;
        r->span = max - level;
        r->previous_lo = level;
        r->previous_span = max - level;
        r->previous_invert = 1;
        break;
    case RECORDER_FALLS: /* now <= level, before not <= level */
        r->lo = 0;
        r->span = level;
        r->previous_lo = 0;
        r->previous_span = level;
        r->previous_invert = 1;
        break;
    case RECORDER_CHANGES:
        /* |key - previous| > delta: key - previous + delta outside [0, 2 delta],
         * in the channel's own width. */
        r->differential = ~(uint64_t)0;
        r->add = value;
        r->and_mask = max;
        r->lo = 0;
        r->span = value > max / 2 ? max : 2 * value;
        r->invert = 1;
        break;
    default: /* the masks look at the raw bits */
        r->negative_mask = 0;
        r->negative_xor = 0;
        r->positive_xor = 0;
        r->and_mask = value;
        r->lo = op == RECORDER_ALL_SET ? value : 0;
        r->span = 0;
        break;
    }
    return op == RECORDER_RISES || op == RECORDER_FALLS || op == RECORDER_CHANGES;
}

/* Checks the block's settings and copies them into r. Off the armed path:
 * this may divide. */
static uint8_t arm(struct recorder *r, uint32_t tag)
{
    struct recorder_block *b = r->block;
    b->arm_tag = tag;
    b->error = RECORDER_OK;
    b->write_index = 0;
    b->trigger_index = 0;
    b->sample_count = 0;
    b->step_count = 0;
    b->sample_size = 0;
    b->capacity = 0;

    const uint8_t count = b->channel_count;
    if (count < 1 || count > RECORDER_MAX_CHANNELS)
        return refuse(r, RECORDER_BAD_CHANNEL_COUNT);
    /* A sample is the aligned words that hold the channels, in channel
     * order: an aligned word is one load on any 32-bit core, and the armed
     * path copies words without looking at sizes. */
    uint32_t words = 0;
    uint32_t trigger_word = 0;
    for (uint8_t i = 0; i < count; ++i) {
        const struct recorder_channel c = b->channels[i];
        if (c.size != 1 && c.size != 2 && c.size != 4 && c.size != 8)
            return refuse(r, RECORDER_BAD_CHANNEL_SIZE);
        if (c.type > RECORDER_FLOAT || (c.type == RECORDER_FLOAT && c.size < 4))
            return refuse(r, RECORDER_BAD_CHANNEL_TYPE);
        const uint32_t word = c.address & ~3u;
        const uint32_t span = c.size == 8 ? 8u : 4u;
        /* Against the recorder's own copy of the range: the block's is
         * for the host to read, and the host may write it too. */
        if ((c.address & ((c.size < 4 ? c.size : 4u) - 1u)) != 0 || word < r->ram_start ||
            word - r->ram_start > r->ram_size || r->ram_size - (word - r->ram_start) < span)
            return refuse(r, RECORDER_CHANNEL_OUTSIDE_RAM);
        if (i == b->trigger_channel)
            trigger_word = words;
        r->sources[words++] = (const uint32_t *)(r->memory_base + word);
        if (c.size == 8)
            r->sources[words++] = (const uint32_t *)(r->memory_base + word + 4u);
    }
    if (b->decimation < 1)
        return refuse(r, RECORDER_BAD_DECIMATION);
    if (b->pre_percent > 100)
        return refuse(r, RECORDER_BAD_PRE_TRIGGER);
    if (b->mode > RECORDER_AUTO)
        return refuse(r, RECORDER_BAD_MODE);
    if (b->trigger_channel >= count)
        return refuse(r, RECORDER_BAD_TRIGGER_CHANNEL);
    const struct recorder_channel t = b->channels[b->trigger_channel];
    if (b->trigger_op > RECORDER_ALL_CLEAR || (b->trigger_op == RECORDER_CHANGES && t.type == RECORDER_FLOAT))
        return refuse(r, RECORDER_BAD_TRIGGER_OP);
    const uint64_t value = (uint64_t)b->trigger_hi << 32 | b->trigger_lo;
    if ((value & ~all_ones(t.size)) != 0)
        return refuse(r, RECORDER_BAD_TRIGGER_VALUE);
    if (b->mode == RECORDER_AUTO && b->auto_timeout == 0)
        return refuse(r, RECORDER_BAD_TIMEOUT);
    const uint32_t sample_size = 4u * words;
    const uint32_t capacity = r->buffer_size / sample_size;
    if (capacity < 1)
        return refuse(r, RECORDER_BUFFER_TOO_SMALL);

    r->word_count = words;
    r->sample_size = sample_size;
    r->trigger_word = trigger_word;
    r->trigger_shift = 8u * (t.address & 3u);
    r->trigger_mask = (uint32_t)all_ones(t.size);
    r->wide = t.size == 8;
    const int edge = set_trigger(r, b->trigger_op, value, t.size, t.type);
    r->previous32 = 0;
    simplify(r, b->trigger_op, t.size);
    r->decimation = b->decimation;
    r->countdown = 1; /* the first step after the arm takes a sample */
    r->capacity = capacity;
    r->write_ptr = (uint32_t *)(void *)r->buffer;
    r->buffer_end = r->write_ptr + capacity * words;
    r->pre_samples = share_of(capacity, b->pre_percent);
    /* An edge needs a sample before it: with no pre-trigger part, the first
     * sample is taken for its value only. */
    r->left = r->pre_samples == 0 && edge ? 1u : r->pre_samples;
    r->automatic = b->mode == RECORDER_AUTO;
    /* The sample at auto_timeout samples after the pre-trigger part is the
     * trigger when none came. */
    r->auto_left = b->auto_timeout + 1u;

    b->sample_size = (uint16_t)sample_size;
    b->capacity = capacity;
    publish_state(r, r->left == 0 ? RECORDER_ARMED : RECORDER_FILLING);
    return RECORDER_OK;
}

/* Not inlined: the armed path stays short, and a command comes rarely. */
__attribute__((noinline)) static void take_control(struct recorder *r, uint32_t control)
{
    r->block->control = 0;
    switch (control & 0xFFu) {
    case RECORDER_COMMAND_ARM:
        arm(r, control >> 8);
        break;
    case RECORDER_COMMAND_STOP:
        publish_state(r, RECORDER_IDLE);
        break;
    default:
        refuse(r, RECORDER_BAD_COMMAND);
        break;
    }
}

void recorder_init(struct recorder *r, struct recorder_block *block, uint8_t *buffer, uint32_t buffer_size,
                   uint32_t step_period_ns, uint32_t ram_start, uint32_t ram_size, uintptr_t memory_base)
{
    uint8_t *bytes = (uint8_t *)r;
    for (size_t i = 0; i < sizeof *r; ++i)
        bytes[i] = 0;
    bytes = (uint8_t *)block;
    for (size_t i = 0; i < sizeof *block; ++i)
        bytes[i] = 0;
    r->block = block;
    r->buffer = buffer;
    r->buffer_size = buffer_size;
    r->memory_base = memory_base;
    block->magic = RECORDER_MAGIC;
    block->version = RECORDER_VERSION;
    block->block_size = RECORDER_BLOCK_SIZE;
    block->buffer_address = (uint32_t)((uintptr_t)buffer - memory_base);
    block->buffer_size = buffer_size;
    block->step_period_ns = step_period_ns;
    r->ram_start = ram_start;
    r->ram_size = ram_size;
    block->ram_start = ram_start;
    block->ram_size = ram_size;
    block->decimation = 1;
    publish_state(r, RECORDER_IDLE);
}

/* Where p (a sample in the buffer) is, as a sample index. */
static uint32_t index_of(const struct recorder *r, const uint32_t *p)
{
    return (uint32_t)(p - (const uint32_t *)(const void *)r->buffer) / r->word_count;
}

/* The trigger sample: from here the part after it fills. Off the armed
 * path, once a capture. */
/* Samples taken since the arm: the first step took one, then every
 * decimation steps. */
static uint32_t samples_taken(const struct recorder *r)
{
    return (r->block->step_count - 1u) / r->decimation + 1u;
}

__attribute__((noinline)) static void triggered(struct recorder *r, const uint32_t *sample)
{
    r->block->trigger_index = index_of(r, sample);
    r->block->sample_count = samples_taken(r);
    r->left = r->capacity - 1u - r->pre_samples;
    if (r->left == 0) {
        r->block->write_index = index_of(r, r->write_ptr);
        publish_state(r, RECORDER_DONE);
    } else {
        publish_state(r, RECORDER_TRIGGERED);
    }
}

__attribute__((noinline)) static void finish(struct recorder *r)
{
    r->block->write_index = index_of(r, r->write_ptr);
    r->block->sample_count = samples_taken(r);
    publish_state(r, RECORDER_DONE);
}

/* hit = whether the key meets the trigger; the key becomes the previous
 * one. */
#define RECORDER_KEY_TEST(KEY, key, previous_field, hit)                                                     \
    do {                                                                                                       \
        const KEY previous_ = (KEY)r->previous_field;                                                          \
        const KEY x_ = (KEY)((key - (previous_ & (KEY)r->differential)) + (KEY)r->add) & (KEY)r->and_mask;    \
        hit = (((KEY)(x_ - (KEY)r->lo) <= (KEY)r->span) != r->invert) &                                        \
              (((KEY)(previous_ - (KEY)r->previous_lo) <= (KEY)r->previous_span) != r->previous_invert);       \
        r->previous_field = key;                                                                               \
    } while (0)

void recorder_step(struct recorder *r)
{
    struct recorder_block *const b = r->block;
    const uint32_t control = b->control;
    if (control != 0)
        take_control(r, control);
    uint32_t countdown = r->countdown;
    if (countdown == 0) /* not sampling */
        return;
    b->step_count++;
    if (--countdown != 0) {
        r->countdown = countdown;
        return;
    }
    r->countdown = r->decimation;

    /* One case per word count, so that no loop counter is tested. */
    uint32_t *const sample = r->write_ptr;
    const uint32_t *const *const src = r->sources;
    const uint32_t words = r->word_count;
    switch (words) {
    case 16: sample[15] = *src[15]; /* fall through */
    case 15: sample[14] = *src[14]; /* fall through */
    case 14: sample[13] = *src[13]; /* fall through */
    case 13: sample[12] = *src[12]; /* fall through */
    case 12: sample[11] = *src[11]; /* fall through */
    case 11: sample[10] = *src[10]; /* fall through */
    case 10: sample[9] = *src[9]; /* fall through */
    case 9: sample[8] = *src[8]; /* fall through */
    case 8: sample[7] = *src[7]; /* fall through */
    case 7: sample[6] = *src[6]; /* fall through */
    case 6: sample[5] = *src[5]; /* fall through */
    case 5: sample[4] = *src[4]; /* fall through */
    case 4: sample[3] = *src[3]; /* fall through */
    case 3: sample[2] = *src[2]; /* fall through */
    case 2: sample[1] = *src[1]; /* fall through */
    default: sample[0] = *src[0]; break;
    }
    uint32_t *const next = sample + words;
    r->write_ptr = next == r->buffer_end ? (uint32_t *)(void *)r->buffer : next;

    const uint32_t state = r->state;
    if (state == RECORDER_TRIGGERED) {
        if (--r->left == 0)
            finish(r);
        return;
    }
    int hit;
    if (r->simple) {
        /* The common case on its own: no previous sample, one range. */
        const uint32_t raw = (sample[r->trigger_word] >> r->trigger_shift) & r->trigger_mask;
        const uint32_t key = raw ^ ((raw & (uint32_t)r->negative_mask) ? (uint32_t)r->negative_xor
                                                                       : (uint32_t)r->positive_xor);
        if (state == RECORDER_FILLING) {
            if (--r->left == 0)
                publish_state(r, RECORDER_ARMED);
            return;
        }
        if (key - r->simple_lo > r->simple_span && (!r->automatic || --r->auto_left != 0))
            return;
        triggered(r, sample);
        return;
    }
    if (!r->wide) {
        const uint32_t raw = (sample[r->trigger_word] >> r->trigger_shift) & r->trigger_mask;
        const uint32_t key = raw ^ ((raw & (uint32_t)r->negative_mask) ? (uint32_t)r->negative_xor
                                                                       : (uint32_t)r->positive_xor);
        RECORDER_KEY_TEST(uint32_t, key, previous32, hit);
    } else {
        const uint64_t raw = (uint64_t)sample[r->trigger_word + 1u] << 32 | sample[r->trigger_word];
        const uint64_t key = raw ^ ((raw & r->negative_mask) ? r->negative_xor : r->positive_xor);
        RECORDER_KEY_TEST(uint64_t, key, previous, hit);
    }
    if (state == RECORDER_FILLING) {
        if (--r->left == 0)
            publish_state(r, RECORDER_ARMED);
        return;
    }
    if (hit || (r->automatic && --r->auto_left == 0))
        triggered(r, sample);
}
