// The simulated target without its line: the firmware's responder serving
// requests from a memory image, the demo variables kept moving, and the
// replies shaped by the fault options. Bytes in, chunks to send out.
#pragma once

#include <cstdint>
#include <vector>

#include "demo_binding.h"
#include "faults.h"
#include "memory_image.h"
#include "responder.h"
#include "sim_recorder.h"
#include "sim_writes.h"

class SimTarget {
public:
    SimTarget(MemoryImage image, DemoBinding binding, const FaultOptions& faults);
    SimTarget(const SimTarget&) = delete;
    SimTarget& operator=(const SimTarget&) = delete;

    // Feeds received bytes to the request parser and appends, for every
    // request they complete, the chunks that carry its reply.
    void Receive(const uint8_t* bytes, size_t count, std::vector<OutgoingChunk>& out);

    // Answers write requests inside regions from now on; until then they
    // are ignored, as by a firmware without write support.
    void EnableWrites(std::vector<responder_region> regions) { writes_.Enable(std::move(regions)); }

    // Steps the firmware's recorder at rateHz from now on, when the file has
    // one. Returns as SimRecorder::Bind.
    int EnableRecorder(const SymbolRows& rows, uint32_t rateHz, std::string* why)
    {
        return recorder_.Bind(rows, image_, rateHz, why);
    }

    // Moves the demo variables on by ticks milliseconds of firmware time;
    // with a recorder, as the board's timer interrupt does: at every
    // recorder step the wave variables, then the recorder, and the demo's
    // 1 kHz tick when it is due.
    void Advance(uint32_t ticks);

    uint64_t RequestsServed() const { return served_; }
    const MemoryImage& Image() const { return image_; }

private:
    static const uint8_t* Memory(void* self, uint32_t address, uint32_t count);
    static void Write(void* self, const uint8_t* bytes, uint32_t count);

    MemoryImage image_;
    DemoBinding binding_;
    FaultInjector faults_;
    SimWrites writes_;
    SimRecorder recorder_;
    uint64_t stepPhase_ = 0;  // rate * ms not yet turned into steps, in 1/1000 steps
    uint64_t tickPhase_ = 0;  // steps since the last demo tick, times 1000
    responder_parser parser_{};
    std::vector<uint8_t> scratch_;  // the bytes of the request being answered
    std::vector<uint8_t> reply_;    // the reply being built
    uint64_t served_ = 0;
};
