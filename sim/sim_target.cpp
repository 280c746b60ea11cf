/*
 * Turns received bytes into shaped reply chunks and moves firmware time on. Receive gives the
 * responder two static callbacks that find the object through self: Memory reads the image into
 * scratch_, and Write gathers the reply in reply_. Both buffers are reused from request to
 * request.
 */
#include "sim_target.h"

SimTarget::SimTarget(MemoryImage image, DemoBinding binding, const FaultOptions& faults)
    : image_(std::move(image)), binding_(std::move(binding)), faults_(faults), scratch_(RESPONDER_MAX_READ_SIZE)
{
    responder_parser_reset(&parser_);
}

const uint8_t* SimTarget::Memory(void* self, uint32_t address, uint32_t count)
{
    auto* t = static_cast<SimTarget*>(self);
    if (count > t->scratch_.size())
        return nullptr;
    // Overwrites what the previous call returned, so that pointer must no longer be in use.
    t->image_.Read(address, t->scratch_.data(), count);
    return t->scratch_.data();
}

void SimTarget::Write(void* self, const uint8_t* bytes, uint32_t count)
{
    auto* t = static_cast<SimTarget*>(self);
    t->reply_.insert(t->reply_.end(), bytes, bytes + count);
}

void SimTarget::Receive(const uint8_t* bytes, size_t count, std::vector<OutgoingChunk>& out)
{
    const responder_port port{&Write, &Memory, this};
    for (size_t i = 0; i < count; ++i) {
        responder_request request;
        const int found = responder_parser_feed_frame(&parser_, bytes[i], &request);
        if (found == RESPONDER_NO_FRAME || (found == RESPONDER_WRITE_FRAME && !writes_.Enabled()))
            continue;
        // Without a recorder, Advance does not publish, so the variables are stored here before
        // the reply reads them.
        binding_.Publish(image_);
        reply_.clear();
        if (found == RESPONDER_WRITE_FRAME)
            writes_.Answer(parser_, port, image_, binding_);
        else if (responder_send_reply(&port, &request) != 0)
            continue;
        ++served_;
        for (OutgoingChunk& chunk : faults_.Shape(reply_))
            out.push_back(std::move(chunk));
    }
}

void SimTarget::Advance(uint32_t ticks)
{
    if (!recorder_.Bound()) {
        binding_.Advance(ticks);
        return;
    }
    const uint64_t rate = recorder_.RateHz();
    // The remainder carries over: at 1500 Hz, one tick gives 1 step and leaves 500, the next gives
    // 2.
    stepPhase_ += uint64_t{ticks} * rate;
    const uint64_t steps = stepPhase_ / 1000;
    stepPhase_ %= 1000;
    for (uint64_t i = 0; i < steps; ++i) {
        binding_.StepWave(image_);
        recorder_.Step();
        tickPhase_ += 1000;
        // At 20000 Hz this is reached every 20 steps, once per simulated millisecond.
        if (tickPhase_ >= rate) {
            tickPhase_ -= rate;
            binding_.Advance(1);
            binding_.Publish(image_);
        }
    }
}
