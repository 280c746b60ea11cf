// Reply assembler cost per byte on a long stream of valid frames mixed with
// noise, against the cheapest loop that reads every byte of the same buffer:
// a plain sum, which the compiler may vectorise, checked once per pass
// against the sum taken beforehand. The ratio is thus an upper bound on how
// far the assembler is from reading its input.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "protocol/frame.h"
#include "protocol/reply_assembler.h"

namespace {

const std::vector<uint8_t>& MixedStream()
{
    static const std::vector<uint8_t> stream = [] {
        std::mt19937 rng(7);
        std::vector<uint8_t> s;
        uint8_t payload[MAX_FRAME_PAYLOAD];
        uint8_t frame[MAX_FRAME_PAYLOAD + FRAME_OVERHEAD];
        while (s.size() < (8u << 20)) {
            const int n = 4 + static_cast<int>(rng() % 509);
            payload[0] = 0x02;
            payload[1] = 0x80;
            for (int i = 2; i < n; ++i)
                payload[i] = static_cast<uint8_t>(rng());
            const int len = BuildFrame(payload, n, frame, sizeof frame);
            s.insert(s.end(), frame, frame + len);
            for (int i = static_cast<int>(rng() % 64); i > 0; --i)
                s.push_back(static_cast<uint8_t>(rng()));
        }
        return s;
    }();
    return stream;
}

void Assembler(benchmark::State& state)
{
    const auto& stream = MixedStream();
    ReplyAssembler a;
    int64_t frames = 0;
    for (auto _ : state) {
        for (uint8_t b : stream)
            frames += FeedReplyByte(&a, b) == 0;
        benchmark::DoNotOptimize(a.replyLength);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_byte"] = benchmark::Counter(
        static_cast<double>(stream.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The batch entry point that the receive paths use.
void AssemblerBatches(benchmark::State& state)
{
    const auto& stream = MixedStream();
    ReplyAssembler a;
    int64_t frames = 0;
    for (auto _ : state) {
        // Batches of at most 1024 bytes, as the receive thread hands them over.
        for (size_t at = 0; at < stream.size(); at += 1024)
            FeedReplyBytes(&a, stream.data() + at, std::min<size_t>(1024, stream.size() - at), [&] { ++frames; });
        benchmark::DoNotOptimize(a.replyLength);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
    state.counters["frames"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
    state.counters["ns_per_byte"] = benchmark::Counter(
        static_cast<double>(stream.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ByteSumBaseline(benchmark::State& state)
{
    const auto& stream = MixedStream();
    uint64_t expected = 0;
    for (uint8_t b : stream)
        expected += b;
    for (auto _ : state) {
        // The buffer is opaque to the compiler on each pass, so the sum is
        // taken again every time; no barrier inside the loop.
        const uint8_t* bytes = stream.data();
        benchmark::DoNotOptimize(bytes);
        uint64_t sum = 0;
        for (size_t i = 0; i < stream.size(); ++i)
            sum += bytes[i];
        if (sum != expected) {
            state.SkipWithError("byte sum differs");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
    state.counters["ns_per_byte"] = benchmark::Counter(
        static_cast<double>(stream.size()) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(AssemblerBatches)->Name("assembler.feed_batches")->Unit(benchmark::kMillisecond);
BENCHMARK(Assembler)->Name("assembler.feed_byte_by_byte")->Unit(benchmark::kMillisecond);
BENCHMARK(ByteSumBaseline)->Name("assembler.baseline")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
