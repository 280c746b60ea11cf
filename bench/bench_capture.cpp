// The upload of an 8 KiB capture from the demo firmware's recorder on
// tavrin-sim --line-rate 921600, against the paced line's own limit in the
// same run.
// capture.baseline: the same read requests as the upload, all written at
//   once on a raw descriptor, so the line never waits for the host: the
//   fastest those reply bytes can come on this paced line.
// capture.upload: RecorderClient::Upload of a done capture of 4 channels
//   of 4 bytes (512 samples, 8192 bytes) over the connection, status reads
//   before and after included. Its ratio to the baseline is the figure;
//   counters give the nominal line time of the data bytes too.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "capture/recorder_client.h"
#include "elf/symbol_rows.h"
#include "link/connection.h"
#include "protocol/frame.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRate = 921600;

struct Sim {
    pid_t pid = -1;
    int in = -1;  // its stdin: closing it ends the simulator
    std::string port;
};

// One simulator for the run, its recorder stepped at the default 20 kHz.
const Sim& Simulator()
{
    static Sim sim;
    if (sim.pid > 0)
        return sim;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return sim;
    std::vector<std::string> args = {std::string(TAVRIN_BINARY_DIR) + "/sim/tavrin-sim", "--until-stdin-eof",
                                     "--line-rate", std::to_string(kRate),
                                     std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf"};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (posix_spawn(&sim.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        sim.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    sim.in = in[1];
    char line[256];
    FILE* f = fdopen(out[0], "r");
    if (f && std::fgets(line, sizeof line, f)) {
        sim.port = line;
        while (!sim.port.empty() && sim.port.back() == '\n')
            sim.port.pop_back();
    }
    return sim;
}

uint32_t SymbolAddress(const char* name)
{
    SymbolRows rows;
    ElfLoadResult result;
    if (LoadElfSymbols(rows, (std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf").c_str(), &result) != 0)
        return 0;
    for (int i = 0; i < rows.Count(); ++i) {
        if (std::string(rows.Name(i)) == name)
            return rows.Address(i);
    }
    return 0;
}

struct Done {
    RecorderDeclared declared;
    CaptureSettings settings;
    RecorderStatus status;
    uint32_t tag = 0x5150;
};

// Arms the recorder and waits until its capture is done.
bool ArmAndWait(RecorderClient& client, Done* d, std::string* why)
{
    if (client.ReadDeclared(SymbolAddress("tavrin_recorder"), &d->declared, why) != CaptureFailure::None)
        return false;
    for (const char* name : {"wave_count", "wave_level", "wave_glitch", "tick_count"})
        d->settings.channels.push_back({name, SymbolAddress(name), 4, ChannelKind::Unsigned});
    d->settings.triggerChannel = 2;
    d->settings.op = TriggerOp::Changes;
    d->settings.triggerValue = 50;  // wave_glitch's jump, every 1024 steps
    *why = CheckCaptureSettings(d->settings, d->declared);
    if (!why->empty() || client.Arm(d->declared, d->settings, d->tag, why) != CaptureFailure::None)
        return false;
    for (int i = 0; i < 200; ++i) {
        if (client.ReadStatus(d->declared, &d->status, why) != CaptureFailure::None)
            return false;
        if (d->status.state == static_cast<uint8_t>(RecorderState::Done) && d->status.control == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *why = "no capture";
    return false;
}

void BM_Upload(benchmark::State& state)
{
    Connection link;
    LineSettings line;
    if (Simulator().port.empty() || link.Open(Simulator().port.c_str(), line) != 0) {
        state.SkipWithError("no simulator");
        return;
    }
    RecorderClient client(link, 2000);
    Done d;
    std::string why;
    if (!ArmAndWait(client, &d, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        Capture capture;
        const auto start = Clock::now();
        const CaptureFailure f = client.Upload(d.declared, d.settings, d.status, d.tag, &capture, &why);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (f != CaptureFailure::None || capture.samples.size() != 8192) {
            state.SkipWithError(why.c_str());
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["bytes"] = 8192;
    state.counters["nominal_line_ms"] = 8192 * 10.0 / kRate * 1000;
    state.counters["of_nominal_line"] = seconds / (8192 * 10.0 / kRate);
}
BENCHMARK(BM_Upload)->Name("capture.upload")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The upload's requests, pipelined on a raw descriptor.
void BM_LineLimit(benchmark::State& state)
{
    const int fd = open(Simulator().port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("no simulator");
        return;
    }
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    const uint32_t buffer = SymbolAddress("recorder_buffer");
    std::vector<uint8_t> requests;
    size_t want = 0;
    for (uint32_t done = 0; done < 8192;) {
        const uint32_t piece = std::min<uint32_t>(8192 - done, LINK_MAX_PIECE);
        uint8_t request[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(static_cast<uint16_t>(piece), buffer + done, request);
        requests.insert(requests.end(), request, request + sizeof request);
        want += piece + 4u + FRAME_OVERHEAD;
        done += piece;
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (write(fd, requests.data(), requests.size()) != static_cast<ssize_t>(requests.size())) {
            state.SkipWithError("write");
            break;
        }
        size_t got = 0;
        uint8_t bytes[4096];
        while (got < want) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = read(fd, bytes, sizeof bytes);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (got != want) {
            state.SkipWithError("short reply");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["line_bytes"] = static_cast<double>(want);
    state.counters["of_nominal_line"] = seconds / (8192 * 10.0 / kRate);
    close(fd);
}
BENCHMARK(BM_LineLimit)->Name("capture.baseline")->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
