// tavrin-cli watch: periodic sampling of targets to CSV through the sampler.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "command.h"
#include "elf/output_escape.h"
#include "link/connection.h"
#include "link/csv_writer.h"
#include "link/row_queue.h"
#include "link/sampler.h"
#include "link_options.h"
#include "link_wait.h"
#include "read_target.h"
#include "watch_cells.h"

namespace {

// Samples target memory at set rates and writes the values as CSV, from argument parsing to exit
// status. RunWatch resolves the targets into WatchItems, opens the output and then the port, and
// hands a CsvWriter and a StateReporter to the Sampler as sinks. Rows pass from the sampler
// through the writer into a bounded RowQueue, so a slow reader costs rows and not the schedule.
// Meanwhile the main thread polls every 20 ms for a reason to stop. Shutdown runs in a fixed
// order: sampler, port, queue, and only then the final counts that decide the status.
enum WatchExit { WATCH_OK = 0, WATCH_BAD_ARGUMENTS = 1, WATCH_PORT_FAILED = 2, WATCH_NO_SAMPLES = 3 };

// Rows waiting for a reader that does not keep up: a few seconds of a fast
// watch. Beyond it rows are dropped, so memory stays flat and the sampling
// keeps its schedule.
constexpr size_t kQueuedRowBytes = 4 << 20;
// How long the rows still queued at the end get to reach the reader.
constexpr int kDrainMs = 500;

// LINK_OPTIONS_HELP has to be a string literal, since it is joined with its neighbours by the
// compiler. The text repeats values set elsewhere and must change with them: the default rate of
// 10 is WatchArguments::defaultRate, the 4 MiB is kQueuedRowBytes, and the statuses are those of
// WatchExit.
const char HELP[] =
    "Usage: tavrin-cli watch --port PATH [OPTIONS] TARGET[@HZ]...\n"
    "Samples each TARGET periodically and writes the values as CSV (RFC 4180):\n"
    "a header row 'time_s,TARGET,...', then one row per sampling cycle with the\n"
    "time of the cycle's first reply in seconds since the start and one cell per\n"
    "target, empty when the cycle did not read it or its read failed.\n"
    "\n"
    "TARGET is a symbol name from the --elf files, a variable path (motor.rpm,\n"
    "table[3], unit.c::s_count) resolved through their debug information, or\n"
    "ADDRESS:SIZE (0x-hex address, decimal size of 1 byte to 1 MiB); @HZ gives it\n"
    "its own rate.\n"
    "\n"
    "A target the debug information knows shows as its type says (21.5, -196,\n"
    "MOTOR_RUNNING, {rpm = 1500, ...}); with --format dec a single value shows as\n"
    "the decimal number it stands for (21.99 for a float, -2000 for an int16_t),\n"
    "with --format hex as its raw bits in hex; a struct or array shows as its\n"
    "bytes in hex with either. A target without\n"
    "a type of 1, 2, 4 or 8 bytes is a little-endian number (unsigned decimal, or\n"
    "hex with --format hex); any other size is its bytes in hex, in memory order.\n"
    "\n"
    "Options:\n"
    LINK_OPTIONS_HELP
    "  --elf FILE             read symbols from FILE; may be given several times\n"
    "  --rate HZ              rate of targets without @HZ (default 10)\n"
    "  --duration S           stop after S seconds\n"
    "  --samples N            stop after N rows\n"
    "  --csv FILE             write the CSV to FILE instead of standard output\n"
    "  --format typed|dec|hex value format (default typed)\n"
    "  --accept-bad-checksum  keep replies whose only fault is their checksum\n"
    "  --reconnect            when the device goes away, wait for the same path to\n"
    "                         come back and go on\n"
    "\n"
    "A summary goes to standard error at the end, and a progress line while it\n"
    "runs when standard error is a terminal. Rows wait for a reader that does not\n"
    "keep up, up to 4 MiB of them; beyond that they are dropped and counted, with\n"
    "a line on standard error while it happens and in the summary. The end of --duration or --samples,\n"
    "Ctrl+C and SIGTERM all end it cleanly with every received sample written.\n"
    "\n"
    "Exit status: 0 after a clean end, 1 for bad arguments, a CSV file that\n"
    "cannot be written or any row dropped, 2 when the port cannot be opened or is lost (without\n"
    "--reconnect), 3 when not a single sample arrived.\n";

// Returns the status it is given, so a caller can report and leave in one return statement.
int BadArguments(const std::string& message)
{
    return ReportFailure("watch", WATCH_BAD_ARGUMENTS, message);
}

// Stores the rate only on success. Text after the number is refused, as are zero, negative values
// and anything above 1e6: "50" gives 50, while "50Hz" and "1e7" fail.
bool ParseRate(const char* text, double* rate)
{
    if (!text || !*text)
        return false;
    // strtod reports a value out of range through errno and leaves it alone on success, so an old
    // error must be cleared first.
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // Written as !(v > 0) so that NaN, for which every comparison is false, is refused too.
    if (errno || *end || !(v > 0) || !std::isfinite(v) || v > 1e6)
        return false;
    *rate = v;
    return true;
}

// Entry i of targets and entry i of rates describe the same target. Zero in durationS or samples
// means the option was not given, which works because the parser refuses zero for both.
struct WatchArguments {
    LinkArguments link;
    std::vector<std::string> targets;  // without @HZ
    std::vector<double> rates;         // 0: the default rate
    double defaultRate = 10;
    double durationS = 0;
    uint64_t samples = 0;
    // Points into argv, so it needs no owner; null selects standard output.
    const char* csvPath = nullptr;
    CellFormat format = CellFormat::Typed;
    bool acceptBadChecksum = false;
    bool reconnect = false;
};

// --rate, --duration, --samples, --csv and --format.
OptionResult ParseWatchOption(const char* a, const char* v, WatchArguments* args, std::string* why)
{
    if (!std::strcmp(a, "--rate")) {
        if (!ParseRate(v, &args->defaultRate)) {
            *why = std::string("rate must be a positive number of Hz: ") + v;
            return OptionResult::Bad;
        }
    } else if (!std::strcmp(a, "--duration")) {
        char* end = nullptr;
        errno = 0;
        args->durationS = std::strtod(v, &end);
        if (errno || *end || !(args->durationS > 0) || !std::isfinite(args->durationS)) {
            *why = std::string("duration must be a positive number of seconds: ") + v;
            return OptionResult::Bad;
        }
    } else if (!std::strcmp(a, "--samples")) {
        // ParseDecimal may use the full 64-bit range; zero is refused here because it stands for
        // no limit.
        if (!ParseDecimal(v, UINT64_MAX, &args->samples) || args->samples == 0) {
            *why = std::string("samples must be a positive number: ") + v;
            return OptionResult::Bad;
        }
    } else if (!std::strcmp(a, "--csv")) {
        args->csvPath = v;
    } else if (!std::strcmp(a, "--format")) {
        if (!std::strcmp(v, "typed")) {
            args->format = CellFormat::Typed;
        } else if (!std::strcmp(v, "dec")) {
            args->format = CellFormat::Decimal;
        } else if (!std::strcmp(v, "hex")) {
            args->format = CellFormat::Hex;
        } else {
            *why = std::string("format must be typed, dec or hex: ") + v;
            return OptionResult::Bad;
        }
    } else {
        // Hands an unknown option back to the shared parser, which keeps it distinct from a known
        // option with a bad value.
        return OptionResult::NotMine;
    }
    return OptionResult::Taken;
}

// TARGET[@HZ].
bool ParseWatchTarget(const char* text, WatchArguments* args, std::string* why)
{
    std::string target = text;
    double rate = 0;
    const size_t at = target.rfind('@');
    // The last @ splits the text, so "motor.rpm@50" becomes "motor.rpm" at 50 Hz. A trailing @
    // with nothing behind it is an error, as ParseRate refuses empty text.
    if (at != std::string::npos) {
        if (!ParseRate(target.c_str() + at + 1, &rate)) {
            *why = "rate after @ must be a positive number of Hz: " + target;
            return false;
        }
        target.resize(at);
    }
    // Both vectors grow together and only after the whole text was accepted, which keeps their
    // indexes in step.
    args->targets.push_back(target);
    args->rates.push_back(rate);
    return true;
}

// Returns -1 to go on, otherwise the exit status.
int ParseWatchArguments(int argc, char** argv, WatchArguments* args)
{
    // The shared parser calls these hooks for whatever is particular to this command. They fill
    // args through the captured pointer, so the checks on targets and limits have to wait until
    // parsing is over.
    CommandOptions own;
    own.positiveTimeout = true;
    own.flag = [args](const char* flag) {
        if (!std::strcmp(flag, "--accept-bad-checksum"))
            args->acceptBadChecksum = true;
        else if (!std::strcmp(flag, "--reconnect"))
            args->reconnect = true;
        else
            return false;
        return true;
    };
    own.option = [args](const char* a, const char* v, std::string* why) { return ParseWatchOption(a, v, args, why); };
    own.positional = [args](const char* text, std::string* why) { return ParseWatchTarget(text, args, why); };
    const int status = ParseLinkArguments(argc, argv, "watch", HELP, own, &args->link);
    if (status >= 0)
        return status;
    if (args->targets.empty())
        return BadArguments("no target given");
    // Both are above zero only if both options were given.
    if (args->durationS > 0 && args->samples > 0)
        return BadArguments("give --duration or --samples, not both");
    return -1;
}

// Tells the user once about a device going away and coming back.
class StateReporter final : public SampleSink {
public:
    // Rows are the CsvWriter's work; this sink only cares about changes of state.
    void OnCycle(const SampleCycle&) override {}
    void OnState(SamplerState state, const std::string& reason) override
    {
        if (state == SamplerState::Lost)
            std::fprintf(stderr, "\ntavrin-cli watch: device lost: %s\n", reason.c_str());
        else if (state == SamplerState::TargetNotAnswering)
            std::fprintf(stderr, "\ntavrin-cli watch: the target is not answering; retrying every %u ms\n",
                         NOT_ANSWERING_RETRY_MS);
        else if (state == SamplerState::BadChecksums)
            std::fprintf(stderr, "\ntavrin-cli watch: every reply fails its checksum and is dropped "
                                 "(--accept-bad-checksum keeps them)\n");
        else if (state == SamplerState::Sampling && seenTrouble_)
            std::fprintf(stderr, "\ntavrin-cli watch: sampling again\n");
        // Updated after the messages, so the first Sampling state stays silent and only a return
        // from trouble prints "sampling again". Once set, it stays set for the whole run.
        seenTrouble_ = seenTrouble_ || state != SamplerState::Sampling;
    }

private:
    bool seenTrouble_ = false;
};

// Entry i of wanted must be the rate asked for item i of the sampler. Meant for after the
// shutdown, when the counts no longer move.
void PrintSummary(const Sampler& sampler, uint64_t rows, const std::vector<double>& wanted)
{
    std::fprintf(stderr, "tavrin-cli watch: %llu rows in %llu cycles\n", static_cast<unsigned long long>(rows),
                 static_cast<unsigned long long>(sampler.Cycles()));
    const std::vector<WatchItem> items = sampler.Items();
    for (size_t i = 0; i < items.size(); ++i) {
        const ItemStats s = sampler.Stats(i);
        std::fprintf(stderr, "  %s: %llu samples, %.2f Hz of %.2f Hz, %llu timeouts, %llu bad frames, %llu bad checksums\n",
                     Escaped(items[i].name.c_str()).c_str(), static_cast<unsigned long long>(s.samples), s.achievedHz,
                     wanted[i], static_cast<unsigned long long>(s.timeouts),
                     static_cast<unsigned long long>(s.badFrames), static_cast<unsigned long long>(s.badChecksums));
    }
}

int RunWatch(int argc, char** argv)
{
    WatchArguments args;
    int status = ParseWatchArguments(argc, argv, &args);
    if (status >= 0)
        return status;
    std::vector<ReadTarget> targets;
    std::string why;
    // The cell formatter below holds a reference to this, so it has to outlive the sampling.
    ReadTypes types("watch");  // read by the sampler's thread once set up here
    if (ResolveTargets(args.link.elfFiles, args.targets, &targets, &why, &types) != 0)
        return BadArguments(why);
    std::vector<WatchItem> items;
    std::vector<double> wanted;
    // targets, args.targets and args.rates are read with one index, so the order of the command
    // line carries through to the CSV columns.
    for (size_t i = 0; i < targets.size(); ++i) {
        if (const char* refused = CheckRead(targets[i].address, targets[i].size))
            return BadArguments(Escaped(args.targets[i].c_str()) + ": " + refused);
        WatchItem item;
        item.name = args.targets[i];
        item.address = targets[i].address;
        item.size = targets[i].size;
        // With --rate 20, "motor.rpm@50 table[3]" gives 50 Hz and 20 Hz, since a target without
        // @HZ was stored with rate 0.
        item.rateHz = args.rates[i] > 0 ? args.rates[i] : args.defaultRate;
        wanted.push_back(item.rateHz);
        items.push_back(item);
    }

    std::FILE* out = stdout;
    if (args.csvPath) {
        // Opening truncates an existing file, so it comes after every target has been checked: a
        // mistyped name leaves old data alone. The e keeps the descriptor from being inherited by
        // programs started with exec.
        out = std::fopen(args.csvPath, "we");
        if (!out)
            return BadArguments(std::string(args.csvPath) + ": " + std::strerror(errno));
    }
    RowQueue queue(fileno(out), kQueuedRowBytes);
    const CellFormat format = args.format;
    CsvWriter writer(
        out, items,
        [&types, format](size_t index, const WatchItem&, const uint8_t* b, size_t n) {
            return WatchCellText(types, index, b, n, format);
        },
        args.samples);
    // For the early exits. The normal end closes the file itself because it needs the result of
    // fclose.
    auto closeOut = [&] {
        if (out != stdout)
            std::fclose(out);
    };

    Connection link;
    SetBarrierFromElf(link, args.link.elfFiles);
    if (link.Open(args.link.port, args.link.line) != 0) {
        std::fprintf(stderr, "tavrin-cli watch: %s\n", PortFailureText(link.Port()).c_str());
        closeOut();
        return WATCH_PORT_FAILED;
    }
    // The header goes out before the queue is attached and before sampling starts, so an
    // unwritable output is found while there are no samples to lose.
    if (writer.WriteHeader() != 0) {
        std::fprintf(stderr, "tavrin-cli watch: %s: %s\n", args.csvPath ? args.csvPath : "standard output",
                     std::strerror(writer.Error()));
        closeOut();
        return WATCH_BAD_ARGUMENTS;
    }

    writer.SetQueue(&queue);
    if (args.csvPath)
        writer.WatchPath(args.csvPath);
    CatchStopSignals();
    // Without this, a reader that closes the pipe would kill the process at the next write.
    // Ignored, the write fails with EPIPE instead and the summary can still be printed.
    signal(SIGPIPE, SIG_IGN);

    SamplerOptions options;
    options.timeoutMs = args.link.timeoutMs;
    options.acceptBadChecksum = args.acceptBadChecksum;
    options.reconnect = args.reconnect;
    Sampler sampler(link, items, options);
    StateReporter reporter;
    sampler.AddSink(&writer);
    sampler.AddSink(&reporter);
    if (sampler.Start() != 0) {
        std::fprintf(stderr, "tavrin-cli watch: cannot start sampling\n");
        closeOut();
        return WATCH_PORT_FAILED;
    }

    const bool progress = isatty(STDERR_FILENO) == 1;
    // A steady clock, so that setting the system time cannot stretch or cut --duration.
    const auto started = std::chrono::steady_clock::now();
    auto lastProgress = started;
    auto lastDropReport = started;
    uint64_t droppedReported = 0;
    int result = WATCH_OK;
    for (;;) {
        // Sets how late a stop is noticed, about 20 ms; the sampling itself does not wait for this
        // loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = std::chrono::steady_clock::now();
        // Full() is how the --samples limit handed to the writer ends the run.
        if (StopRequested() || writer.Full())
            break;
        if (args.durationS > 0 && std::chrono::duration<double>(now - started).count() >= args.durationS)
            break;
        if (writer.Error() != 0) {
            std::fprintf(stderr, "\ntavrin-cli watch: %s: %s\n", args.csvPath ? args.csvPath : "standard output",
                         std::strerror(writer.Error()));
            result = WATCH_BAD_ARGUMENTS;
            break;
        }
        // The sampler ended by itself, which is reported as a failure of the port.
        if (sampler.Finished()) {
            std::fprintf(stderr, "tavrin-cli watch: %s\n", PortFailureText(link.Port()).c_str());
            result = WATCH_PORT_FAILED;
            break;
        }
        const uint64_t dropped = writer.Dropped();
        // Speaks only when the count has grown, and at most once a second, so a reader that stays
        // slow does not flood standard error.
        if (dropped > droppedReported && now - lastDropReport >= std::chrono::seconds(1)) {
            lastDropReport = now;
            droppedReported = dropped;
            std::fprintf(stderr, "%stavrin-cli watch: the output does not keep up: %llu rows dropped so far\n",
                         progress ? "\n" : "", static_cast<unsigned long long>(dropped));
        }
        // The carriage return rewrites the same line, and the trailing spaces cover the rest of a
        // longer text before it.
        if (progress && now - lastProgress >= std::chrono::milliseconds(200)) {
            lastProgress = now;
            std::fprintf(stderr, "\r%llu rows, %.1f s, %s   ", static_cast<unsigned long long>(writer.Rows()),
                         std::chrono::duration<double>(now - started).count(), SamplerStateText(sampler.State()));
        }
    }
    // Sampling ends first so that no new rows arrive while the queue drains; the queue then gets
    // kDrainMs to pass on what it holds.
    sampler.Stop();
    link.Close();
    queue.Close(kDrainMs);
    if (progress)
        std::fputc('\n', stderr);
    // Catches an error that showed up only during the drain. An error seen in the loop has already
    // set result and is not reported twice.
    if (result == WATCH_OK && writer.Error() != 0) {
        std::fprintf(stderr, "tavrin-cli watch: %s: %s\n", args.csvPath ? args.csvPath : "standard output",
                     std::strerror(writer.Error()));
        result = WATCH_BAD_ARGUMENTS;
    }
    // Read after the queue is closed, so rows that went out during the drain count as well.
    const uint64_t rows = queue.Written();
    PrintSummary(sampler, rows, wanted);
    if (queue.Dropped() > 0) {
        std::fprintf(stderr, "tavrin-cli watch: %llu rows dropped: the output did not keep up\n",
                     static_cast<unsigned long long>(queue.Dropped()));
        if (result == WATCH_OK)
            result = WATCH_BAD_ARGUMENTS;
    }
    // fclose stands before the test of result, so the file is closed whatever happened earlier,
    // but its error counts only if nothing else went wrong.
    if (out != stdout && std::fclose(out) != 0 && result == WATCH_OK) {
        std::fprintf(stderr, "tavrin-cli watch: %s: %s\n", args.csvPath, std::strerror(errno));
        result = WATCH_BAD_ARGUMENTS;
    }
    // Comes last, so status 3 means that the run was otherwise fine and yet no row was written.
    if (result == WATCH_OK && rows == 0)
        result = WATCH_NO_SAMPLES;
    return result;
}

// Its constructor runs before main and registers the command; RunWatch has internal linkage and is
// reached through this entry.
const CliCommandRegistrar kWatch({"watch", "sample targets periodically to CSV", &RunWatch});

}  // namespace
