// tavrin-cli read: the memory watch from the command line. Opens the port as
// the Open button does, reads each target in turn through the connection and
// prints what the log would show for it, as plain text.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "link/connection.h"
#include "link/read_marks.h"
#include "link_options.h"
#include "protocol/watch_text.h"
#include "read_target.h"

namespace {

enum ReadExit { READ_OK = 0, READ_BAD_ARGUMENTS = 1, READ_PORT_FAILED = 2, READ_TIMED_OUT = 3 };

const char HELP[] =
    "Usage: tavrin-cli read --port PATH [OPTIONS] TARGET...\n"
    "Opens the serial port, asks the target for each TARGET in turn and prints the\n"
    "memory watch's log texts: the request line, then the reply's value.\n"
    "\n"
    "TARGET is a symbol name (the first symbol of that exact name, in the order of\n"
    "the symbol list, from the --elf files) or ADDRESS:SIZE with a 0x-hex address\n"
    "and a decimal size of 1 byte to 1 MiB. Reads of more than 508 bytes go out as\n"
    "several requests and are shown as one value list.\n"
    "\n"
    "Options:\n"
    "  --port PATH            serial device, e.g. /dev/ttyUSB0 (required)\n"
    "  --baud RATE            any positive rate the device accepts (default 115200)\n"
    "  --parity none|odd|even (default none)\n"
    "  --stop 1|1.5|2         stop bits (default 1)\n"
    "  --timeout MS           wait for each reply at most MS ms (default 1000)\n"
    "  --elf FILE             read symbols from FILE; may be given several times\n"
    "  --format typed|dec|hex decode each value with the debug information of the\n"
    "                         --elf files and print it after the log text\n"
    "\n"
    "A TARGET with '.', '[' or '::' is a variable path (motor.rpm, table[3],\n"
    "unit.c::s_count), resolved through the debug information of the --elf files.\n"
    "\n"
    "Every reply is checked against its own request. A request without a good\n"
    "reply gets a mark on its line: ' (no reply)', or ' (bad checksum)' behind a\n"
    "value whose only fault is its checksum; each mark also gets a line on\n"
    "standard error.\n"
    "\n"
    "Exit status: 0 when every target got a good reply, 1 for bad arguments, an\n"
    "unknown symbol or a size outside 1 byte to 1 MiB, 2 when the port cannot be\n"
    "opened (or is lost), 3 when any target got a mark.\n";

int BadArguments(const std::string& message)
{
    std::fprintf(stderr, "tavrin-cli read: %s\n", message.c_str());
    return READ_BAD_ARGUMENTS;
}

struct ReadArguments {
    const char* port = nullptr;
    LineSettings line;
    uint32_t timeoutMs = LINK_DEFAULT_TIMEOUT_MS;
    std::vector<const char*> elfFiles;
    std::vector<std::string> targets;
    ReadTypes types;
};

// Returns -1 to go on, otherwise the exit status.
int ParseReadArguments(int argc, char** argv, ReadArguments* args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(HELP, stdout);
            return READ_OK;
        }
        if (a[0] == '-' && a[1] == '-') {
            if (i + 1 >= argc)
                return BadArguments(std::string("missing value: ") + a);
            const char* v = argv[++i];
            std::string why;
            const OptionResult line = ParseLineOption(a, v, &args->line, &why);
            if (line == OptionResult::Bad)
                return BadArguments(why);
            if (line == OptionResult::Taken)
                continue;
            uint64_t number = 0;
            if (!std::strcmp(a, "--port")) {
                args->port = v;
            } else if (!std::strcmp(a, "--timeout")) {
                if (!ParseDecimal(v, INT32_MAX, &number))
                    return BadArguments(std::string("timeout must be a number of milliseconds: ") + v);
                args->timeoutMs = static_cast<uint32_t>(number);
            } else if (!std::strcmp(a, "--format")) {
                if (args->types.SetFormat(v) != 0)
                    return BadArguments(std::string("format must be typed, dec or hex: ") + v);
            } else if (!std::strcmp(a, "--elf")) {
                args->elfFiles.push_back(v);
            } else {
                return BadArguments(std::string("unknown option: ") + a);
            }
            continue;
        }
        args->targets.push_back(a);
    }
    if (!args->port)
        return BadArguments("--port is required");
    if (args->targets.empty())
        return BadArguments("no target given");
    return -1;
}

// Collects the runs of one target's text and hands them to stdio in one
// piece: a 508-byte value list is over five hundred runs.
class StdoutLog final : public WatchLog {
public:
    void Append(uint32_t, const char* text) override { pending_ += text; }

    void Flush()
    {
        if (pending_.empty())
            return;
        std::fwrite(pending_.data(), 1, pending_.size(), stdout);
        endsWithBreak_ = pending_.back() == '\n';
        pending_.clear();
        if (interactive_)
            std::fflush(stdout);
    }

    bool EndsWithBreak() const { return endsWithBreak_; }

    // Puts text at the end of the last line collected, before its break.
    void AppendToLine(const std::string& text)
    {
        const bool broken = !pending_.empty() && pending_.back() == '\n';
        pending_.insert(broken ? pending_.size() - 1 : pending_.size(), text);
    }

private:
    std::string pending_;
    bool endsWithBreak_ = true;
    const bool interactive_ = isatty(STDOUT_FILENO) == 1;
};

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int)
{
    g_interrupted.store(true);
}

// The results of the reads, filled in by the connection's callbacks on its
// receive thread and waited for on this one.
class ReadResults {
public:
    explicit ReadResults(size_t count) : results_(count) {}

    LinkCallback Filler(size_t i)
    {
        return [this, i](const LinkResult& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            results_[i] = r;
            changed_.notify_all();
        };
    }

    void Fail(size_t i, LinkStatus status) { Filler(i)(LinkResult{status, {}, 0, 0}); }

    // Empty when interrupted first.
    std::optional<LinkResult> Wait(size_t i)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A signal cannot notify the condition, so look at the flag now and then.
        while (!results_[i] && !g_interrupted.load())
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        return results_[i];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<LinkResult>> results_;
};

// Queues the read of target i (if there is one) on the connection.
void SubmitTarget(Connection& link, const std::vector<ReadTarget>& targets, size_t i, uint32_t timeoutMs,
                  ReadResults& results)
{
    if (i >= targets.size())
        return;
    if (link.SubmitRead(targets[i].address, targets[i].size, timeoutMs, results.Filler(i)) != 0)
        results.Fail(i, LinkStatus::PortClosed);
}

void ReportMark(const ReadTarget& t, const LinkResult& r, uint32_t timeoutMs)
{
    if (r.status == LinkStatus::Timeout)
        std::fprintf(stderr, "tavrin-cli read: %s: no reply within %u ms\n", t.name.c_str(), timeoutMs);
    else
        std::fprintf(stderr, "tavrin-cli read: %s: %s\n", t.name.c_str(), LinkStatusText(r.status));
}

int RunRead(int argc, char** argv)
{
    ReadArguments args;
    int status = ParseReadArguments(argc, argv, &args);
    if (status >= 0)
        return status;
    std::vector<ReadTarget> targets;
    std::string why;
    if (ResolveTargets(args.elfFiles, args.targets, &targets, &why, &args.types) != 0)
        return BadArguments(why);
    for (const ReadTarget& t : targets) {
        if (const char* refused = CheckRead(t.address, t.size))
            return BadArguments(t.name + ": " + refused);
    }

    ReadResults results(targets.size());  // outlives the connection's callbacks
    Connection link;
    if (link.Open(args.port, args.line) != 0) {
        std::fprintf(stderr, "tavrin-cli read: %s\n", PortFailureText(link.Port()).c_str());
        return READ_PORT_FAILED;
    }
    struct sigaction action{};
    action.sa_handler = &OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    StdoutLog log;
    int result = READ_OK;
    SubmitTarget(link, targets, 0, args.timeoutMs, results);
    for (size_t i = 0; i < targets.size(); ++i) {
        const ReadTarget& t = targets[i];
        LogRequestLine(log, t.name.c_str(), static_cast<int32_t>(t.size), t.address);
        log.Flush();
        // The next read waits in the connection's queue, which sends it the
        // moment this one is answered, without a turn of this thread. Its
        // timeout starts when it goes on the line.
        SubmitTarget(link, targets, i + 1, args.timeoutMs, results);
        const std::optional<LinkResult> r = results.Wait(i);
        if (!r) {
            link.Close();  // completes the reads before their results go
            result = 128 + SIGINT;
            break;
        }
        const bool good = ShowReadResult(log, *r, t.size);
        if (good && args.types.Decodes())
            log.AppendToLine(args.types.ValueSuffix(i, r->bytes.data(), static_cast<int32_t>(r->bytes.size())));
        log.Flush();
        if (r->status == LinkStatus::Lost) {
            std::fflush(stdout);
            std::fprintf(stderr, "tavrin-cli read: %s\n", PortFailureText(link.Port()).c_str());
            result = READ_PORT_FAILED;
            break;
        }
        if (!good) {
            std::fflush(stdout);
            ReportMark(t, *r, args.timeoutMs);
            result = READ_TIMED_OUT;
        }
    }
    log.Flush();
    if (!log.EndsWithBreak())
        std::fputc('\n', stdout);
    std::fflush(stdout);
    link.Close();
    return result;
}

const CliCommandRegistrar kRead({"read", "read target memory: symbols or ADDRESS:SIZE", &RunRead});

}  // namespace
