// tavrin-cli read: the memory watch from the command line. Opens the port as
// the Open button does, sends one read-memory request per target and prints
// what the log would show for it, as plain text.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "command.h"
#include "elf/symbol_rows.h"
#include "protocol/frame.h"
#include "protocol/reply_assembler.h"
#include "protocol/watch_text.h"
#include "serial/com_port.h"
#include "serial/port_settings.h"
#include "serial/receive_thread.h"

namespace {

enum ReadExit { READ_OK = 0, READ_BAD_ARGUMENTS = 1, READ_PORT_FAILED = 2, READ_TIMED_OUT = 3 };

const char HELP[] =
    "Usage: tavrin-cli read --port PATH [OPTIONS] TARGET...\n"
    "Opens the serial port, asks the target for each TARGET in turn and prints the\n"
    "memory watch's log texts: the request line, then the reply's value.\n"
    "\n"
    "TARGET is a symbol name (the first symbol of that exact name, in the order of\n"
    "the symbol list, from the --elf files) or ADDRESS:SIZE with a 0x-hex address\n"
    "and a decimal size. As in the watch, only the low 16 bits of a size are sent.\n"
    "\n"
    "Options:\n"
    "  --port PATH            serial device, e.g. /dev/ttyUSB0 (required)\n"
    "  --baud RATE            1200 ... 256000 (default 115200)\n"
    "  --parity none|odd|even (default none)\n"
    "  --stop 1|1.5|2         stop bits (default 1)\n"
    "  --timeout MS           wait for each reply at most MS ms (default 1000)\n"
    "  --elf FILE             read symbols from FILE; may be given several times\n"
    "\n"
    "A request left without an answer leaves its line open, as in the log; the\n"
    "output always ends with a line break.\n"
    "\n"
    "Exit status: 0 when every target got its value shown, 1 for bad arguments or\n"
    "an unknown symbol, 2 when the port cannot be opened (or is lost), 3 when any\n"
    "target timed out.\n";

int BadArguments(const char* message, const char* arg)
{
    std::fprintf(stderr, "tavrin-cli read: %s%s%s\n", message, arg ? ": " : "", arg ? arg : "");
    return READ_BAD_ARGUMENTS;
}

bool ParseDecimal(const char* text, uint64_t max, uint64_t* value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end || v > max)
        return false;
    *value = v;
    return true;
}

struct ReadTarget {
    std::string name;  // as the request line shows it
    uint32_t address = 0;
    int32_t size = 0;
};

// ADDRESS:SIZE, with 1 to 8 hex digits after 0x and a decimal size that fits
// the watch's signed 32-bit size. Returns false when text is not of that form.
bool ParseAddressTarget(const std::string& text, ReadTarget* target)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    const std::string hex = text.substr(2, colon - 2);
    if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    uint64_t size = 0;
    if (!ParseDecimal(text.c_str() + colon + 1, INT32_MAX, &size))
        return false;
    target->name = text.substr(0, colon);
    target->address = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    target->size = static_cast<int32_t>(size);
    return true;
}

int FindSymbol(const SymbolRows& rows, const char* name)
{
    for (int i = 0; i < rows.Count(); ++i) {
        if (std::strcmp(rows.Name(i), name) == 0)
            return i;
    }
    return -1;
}

struct ReadArguments {
    const char* port = nullptr;
    uint8_t baudIndex = 7;
    uint8_t parity = PARITY_NONE;
    uint8_t stopBits = STOP_BITS_ONE;
    uint32_t timeoutMs = 1000;
    std::vector<const char*> elfFiles;
    std::vector<const char*> targets;
};

// Returns -1 to go on, otherwise the exit status.
int ParseReadArguments(int argc, char** argv, ReadArguments* args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(HELP, stdout);
            return READ_OK;
        }
        if (a[0] == '-' && a[1] == '-') {
            if (!hasValue)
                return BadArguments("missing value", a);
            const char* v = argv[++i];
            uint64_t number = 0;
            if (!std::strcmp(a, "--port")) {
                args->port = v;
            } else if (!std::strcmp(a, "--baud")) {
                int index = -1;
                if (ParseDecimal(v, UINT32_MAX, &number)) {
                    for (int k = 0; k < BAUD_RATE_COUNT; ++k) {
                        if (BAUD_RATES[k] == number)
                            index = k;
                    }
                }
                if (index < 0)
                    return BadArguments("unsupported baud rate", v);
                args->baudIndex = static_cast<uint8_t>(index);
            } else if (!std::strcmp(a, "--parity")) {
                if (!std::strcmp(v, "none"))
                    args->parity = PARITY_NONE;
                else if (!std::strcmp(v, "odd"))
                    args->parity = PARITY_ODD;
                else if (!std::strcmp(v, "even"))
                    args->parity = PARITY_EVEN;
                else
                    return BadArguments("parity must be none, odd or even", v);
            } else if (!std::strcmp(a, "--stop")) {
                if (!std::strcmp(v, "1"))
                    args->stopBits = STOP_BITS_ONE;
                else if (!std::strcmp(v, "1.5"))
                    args->stopBits = STOP_BITS_ONE_HALF;
                else if (!std::strcmp(v, "2"))
                    args->stopBits = STOP_BITS_TWO;
                else
                    return BadArguments("stop bits must be 1, 1.5 or 2", v);
            } else if (!std::strcmp(a, "--timeout")) {
                if (!ParseDecimal(v, INT32_MAX, &number))
                    return BadArguments("timeout must be a number of milliseconds", v);
                args->timeoutMs = static_cast<uint32_t>(number);
            } else if (!std::strcmp(a, "--elf")) {
                args->elfFiles.push_back(v);
            } else {
                return BadArguments("unknown option", a);
            }
            continue;
        }
        args->targets.push_back(a);
    }
    if (!args->port)
        return BadArguments("--port is required", nullptr);
    if (args->targets.empty())
        return BadArguments("no target given", nullptr);
    return -1;
}

// Returns -1 to go on, otherwise the exit status.
int ResolveTargets(const ReadArguments& args, std::vector<ReadTarget>* targets)
{
    SymbolRows rows;
    for (const char* file : args.elfFiles) {
        ElfLoadResult result = ElfLoadResult::Loaded;
        if (LoadElfSymbols(rows, file, &result) != 0) {
            std::fprintf(stderr, "tavrin-cli read: %s: %s\n", file, ElfLoadResultText(result));
            return READ_BAD_ARGUMENTS;
        }
    }
    for (const char* text : args.targets) {
        ReadTarget t;
        if (ParseAddressTarget(text, &t)) {
            targets->push_back(t);
            continue;
        }
        const int row = FindSymbol(rows, text);
        if (row < 0)
            return BadArguments(args.elfFiles.empty() ? "not ADDRESS:SIZE and no --elf file given" : "unknown symbol",
                                text);
        t.name = text;
        t.address = rows.Address(row);
        t.size = static_cast<int32_t>(rows.Size(row));
        targets->push_back(t);
    }
    return -1;
}

// Collects the runs of one batch and hands them to stdio in one piece: a
// 508-byte value list is over five hundred runs.
class StdoutLog final : public WatchLog {
public:
    StdoutLog() { pending_.reserve(4096); }

    void Append(uint32_t, const char* text) override { pending_ += text; }

    // Passes the collected text on to stdout; on a terminal it is shown at
    // once, otherwise stdio buffers it.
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

private:
    std::string pending_;
    bool endsWithBreak_ = true;
    const bool interactive_ = isatty(STDOUT_FILENO) == 1;
};

std::atomic<bool> g_interrupted{false};
ComPort* g_port = nullptr;

void OnInterrupt(int)
{
    g_interrupted.store(true);
    if (g_port)
        g_port->CancelWrite();
}

// The consumer of the receive thread. Batches are fed on the receive thread
// itself; the mutex keeps the main thread's request text and the replies
// apart and in order, as the GUI's single thread does.
class ReadSession final : public ReceiveHandOff {
public:
    explicit ReadSession(ComPort& port) : port_(port) {}

    void BatchParked() override { receiver_.Deliver(); }

    void Feed(const uint8_t* bytes, uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t before = shown_;
        FeedReplyBytes(&port_.assembler, bytes, count, [this] {
            if (ShowReplyText(log_, port_.assembler.replyPayload, port_.assembler.replyLength))
                ++shown_;
        });
        log_.Flush();
        // Replies often come a few bytes per batch: wake the waiting request
        // only when one was shown.
        if (shown_ != before)
            changed_.notify_all();
    }

    void LinkLost(int systemError) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        NoteLinkLost(&port_, systemError);
        lost_ = true;
        changed_.notify_all();
    }

    int32_t Start() { return receiver_.Start(&port_, this); }
    void Stop() { receiver_.Stop(); }

    enum class Outcome { Shown, TimedOut, Lost, Interrupted };

    // Sends the request, logs it, and waits for a read-memory reply to be
    // shown. Other frames (and late replies to earlier requests) are shown as
    // they come, as the log does, but only a shown reply ends the wait.
    Outcome Request(const ReadTarget& t, uint32_t timeoutMs)
    {
        uint8_t request[READ_REQUEST_SIZE];
        BuildReadMemoryRequest(static_cast<uint16_t>(t.size), t.address, request);
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t before = shown_;
        port_.Write(request, READ_REQUEST_SIZE);
        LogRequestLine(log_, t.name.c_str(), t.size, t.address);
        log_.Flush();

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (shown_ > before)
                return Outcome::Shown;
            if (lost_)
                return Outcome::Lost;
            if (g_interrupted.load())
                return Outcome::Interrupted;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return Outcome::TimedOut;
            // A signal cannot notify the condition, so look at the flag now
            // and then; a reply still wakes the wait at once.
            changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
        }
    }

    void Finish()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        log_.Flush();
        if (!log_.EndsWithBreak())
            std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    ComPort& port_;
    ReceiveThread receiver_;  // after port_: stopped before the port goes
    std::mutex mutex_;
    std::condition_variable changed_;
    StdoutLog log_;
    uint64_t shown_ = 0;
    bool lost_ = false;
};

void ReportPortFailure(const ComPort& port)
{
    const std::string text = CommErrorText(port);
    if (port.systemError)
        std::fprintf(stderr, "tavrin-cli read: %s (%s)\n", text.c_str(), std::strerror(port.systemError));
    else
        std::fprintf(stderr, "tavrin-cli read: %s\n", text.c_str());
}

int RunRead(int argc, char** argv)
{
    ReadArguments args;
    int status = ParseReadArguments(argc, argv, &args);
    if (status >= 0)
        return status;
    std::vector<ReadTarget> targets;
    status = ResolveTargets(args, &targets);
    if (status >= 0)
        return status;

    ComPort port;
    if (port.Open(args.port, MakePortSettings(args.baudIndex, args.parity, args.stopBits)) != 0) {
        ReportPortFailure(port);
        return READ_PORT_FAILED;
    }
    g_port = &port;
    struct sigaction action{};
    action.sa_handler = &OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int result = READ_OK;
    {
        ReadSession session(port);
        if (session.Start() != 0) {
            std::fprintf(stderr, "tavrin-cli read: cannot start the receive thread\n");
            result = READ_PORT_FAILED;
        }
        for (size_t i = 0; result != READ_PORT_FAILED && i < targets.size(); ++i) {
            const ReadSession::Outcome outcome = session.Request(targets[i], args.timeoutMs);
            if (outcome == ReadSession::Outcome::TimedOut) {
                result = READ_TIMED_OUT;
            } else if (outcome == ReadSession::Outcome::Lost) {
                session.Finish();
                ReportPortFailure(port);
                result = READ_PORT_FAILED;
            } else if (outcome == ReadSession::Outcome::Interrupted) {
                result = 128 + SIGINT;
                break;
            }
        }
        session.Stop();
        session.Finish();
    }
    g_port = nullptr;
    port.Close();
    return result;
}

const CliCommandRegistrar kRead({"read", "read target memory: symbols or ADDRESS:SIZE", &RunRead});

}  // namespace
