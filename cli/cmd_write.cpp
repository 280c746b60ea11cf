// tavrin-cli write: changes one target variable. Checks everything it can
// before anything is sent, sends one write-memory request, and reads the
// bytes back to show what the target now holds.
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
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "command.h"
#include "elf/elf_image.h"
#include "elf/elf_segments.h"
#include "elf/symbol_rows.h"
#include "protocol/frame.h"
#include "protocol/reply_assembler.h"
#include "protocol/write_request.h"
#include "serial/com_port.h"
#include "serial/port_settings.h"
#include "serial/receive_thread.h"

namespace {

enum WriteExit {
    WRITE_OK = 0,
    WRITE_BAD_ARGUMENTS = 1,
    WRITE_PORT_FAILED = 2,
    WRITE_NO_ANSWER = 3,
    WRITE_REFUSED = 4,
};

const char HELP[] =
    "Usage: tavrin-cli write --port PATH [OPTIONS] TARGET VALUE\n"
    "Writes VALUE to TARGET on the target, reads it back and prints what the target\n"
    "now holds, as NAME = VALUE.\n"
    "\n"
    "TARGET is a symbol name (the first symbol of that exact name, in the order of\n"
    "the symbol list, from the --elf files) or ADDRESS:SIZE with a 0x-hex address and\n"
    "a decimal size of 1 to 504. VALUE is exactly 2 x SIZE hex digits, two per byte\n"
    "in memory order: on a little-endian target the 16-bit value 0x1234 is 3412.\n"
    "A symbol that the --elf files place in read-only memory (a constant or code in\n"
    "flash) is refused before anything is sent.\n"
    "\n"
    "Options:\n"
    "  --port PATH            serial device, e.g. /dev/ttyUSB0 (required)\n"
    "  --baud RATE            1200 ... 256000 (default 115200)\n"
    "  --parity none|odd|even (default none)\n"
    "  --stop 1|1.5|2         stop bits (default 1)\n"
    "  --timeout MS           wait for each reply at most MS ms (default 1000)\n"
    "  --elf FILE             read symbols from FILE; may be given several times\n"
    "\n"
    "When the write gets no answer, a 1-byte read tells a target that does not\n"
    "accept writes from one that is not answering at all.\n"
    "\n"
    "Exit status: 0 written and read back, 1 bad arguments, an unknown symbol or a\n"
    "value that does not fit, 2 when the port cannot be opened (or is lost), 3 when\n"
    "the target did not answer (or answered with something that is not a valid\n"
    "reply), 4 when the target refused the write.\n";

int Fail(int status, const char* message, const char* arg)
{
    std::fprintf(stderr, "tavrin-cli write: %s%s%s\n", message, arg ? ": " : "", arg ? arg : "");
    return status;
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

struct WriteTarget {
    std::string name;  // as the output shows it
    uint32_t address = 0;
    uint32_t size = 0;
    bool symbol = false;

    // For messages: "motor at 0x20000030 (16 bytes)" or "0x20000030 (16 bytes)".
    std::string Described() const
    {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X (%u byte%s)", address, size, size == 1 ? "" : "s");
        return symbol ? name + " at " + text : std::string(text);
    }
};

// ADDRESS:SIZE with 1 to 8 hex digits after 0x. Returns false when text is
// not of that form; the size is checked by the caller.
bool ParseAddressTarget(const std::string& text, WriteTarget* target)
{
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    const std::string hex = text.substr(2, colon - 2);
    if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    uint64_t size = 0;
    if (!ParseDecimal(text.c_str() + colon + 1, UINT32_MAX, &size))
        return false;
    target->name = text.substr(0, colon);
    target->address = static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
    target->size = static_cast<uint32_t>(size);
    return true;
}

struct WriteArguments {
    const char* port = nullptr;
    uint8_t baudIndex = 7;
    uint8_t parity = PARITY_NONE;
    uint8_t stopBits = STOP_BITS_ONE;
    uint32_t timeoutMs = 1000;
    std::vector<const char*> elfFiles;
    std::vector<const char*> positional;  // TARGET VALUE
};

// Returns -1 to go on, otherwise the exit status.
int ParseWriteArguments(int argc, char** argv, WriteArguments* args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(HELP, stdout);
            return WRITE_OK;
        }
        if (a[0] == '-' && a[1] == '-') {
            if (i + 1 >= argc)
                return Fail(WRITE_BAD_ARGUMENTS, "missing value", a);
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
                    return Fail(WRITE_BAD_ARGUMENTS, "unsupported baud rate", v);
                args->baudIndex = static_cast<uint8_t>(index);
            } else if (!std::strcmp(a, "--parity")) {
                if (!std::strcmp(v, "none"))
                    args->parity = PARITY_NONE;
                else if (!std::strcmp(v, "odd"))
                    args->parity = PARITY_ODD;
                else if (!std::strcmp(v, "even"))
                    args->parity = PARITY_EVEN;
                else
                    return Fail(WRITE_BAD_ARGUMENTS, "parity must be none, odd or even", v);
            } else if (!std::strcmp(a, "--stop")) {
                if (!std::strcmp(v, "1"))
                    args->stopBits = STOP_BITS_ONE;
                else if (!std::strcmp(v, "1.5"))
                    args->stopBits = STOP_BITS_ONE_HALF;
                else if (!std::strcmp(v, "2"))
                    args->stopBits = STOP_BITS_TWO;
                else
                    return Fail(WRITE_BAD_ARGUMENTS, "stop bits must be 1, 1.5 or 2", v);
            } else if (!std::strcmp(a, "--timeout")) {
                if (!ParseDecimal(v, INT32_MAX, &number))
                    return Fail(WRITE_BAD_ARGUMENTS, "timeout must be a number of milliseconds", v);
                args->timeoutMs = static_cast<uint32_t>(number);
            } else if (!std::strcmp(a, "--elf")) {
                args->elfFiles.push_back(v);
            } else {
                return Fail(WRITE_BAD_ARGUMENTS, "unknown option", a);
            }
            continue;
        }
        args->positional.push_back(a);
    }
    if (!args->port)
        return Fail(WRITE_BAD_ARGUMENTS, "--port is required", nullptr);
    if (args->positional.size() != 2)
        return Fail(WRITE_BAD_ARGUMENTS, "expected a TARGET and a VALUE", nullptr);
    return -1;
}

// The loadable segments of the --elf files: where the firmware keeps its
// variables (writable) and its code and constants (read-only).
struct Segment {
    uint32_t start;
    uint32_t size;
    bool writable;
};

void CollectSegment(const ElfLoadSegment& s, void* out)
{
    if (s.memSize != 0)
        static_cast<std::vector<Segment>*>(out)->push_back({s.vaddr, s.memSize, (s.flags & ELF_SEGMENT_WRITABLE) != 0});
}

// Whether [address, address + size) touches a read-only segment.
bool TouchesReadOnly(const std::vector<Segment>& segments, uint32_t address, uint32_t size)
{
    const uint64_t end = uint64_t{address} + size;
    for (const Segment& s : segments) {
        if (!s.writable && address < uint64_t{s.start} + s.size && s.start < end)
            return true;
    }
    return false;
}

int FindSymbol(const SymbolRows& rows, const char* name)
{
    for (int i = 0; i < rows.Count(); ++i) {
        if (std::strcmp(rows.Name(i), name) == 0)
            return i;
    }
    return -1;
}

// Returns -1 to go on, otherwise the exit status.
int ResolveTarget(const WriteArguments& args, WriteTarget* target)
{
    SymbolRows rows;
    std::vector<Segment> segments;
    for (const char* file : args.elfFiles) {
        ElfLoadResult result = ElfLoadResult::Loaded;
        if (LoadElfSymbols(rows, file, &result) != 0) {
            std::fprintf(stderr, "tavrin-cli write: %s: %s\n", file, ElfLoadResultText(result));
            return WRITE_BAD_ARGUMENTS;
        }
        ElfImage elf;
        if (OpenElfFile(&elf, file) == 0) {
            ForEachLoadSegment(&elf, &CollectSegment, &segments);
            CloseElfFile(&elf);
        }
    }
    const char* text = args.positional[0];
    if (!ParseAddressTarget(text, target)) {
        const int row = FindSymbol(rows, text);
        if (row < 0)
            return Fail(WRITE_BAD_ARGUMENTS,
                        args.elfFiles.empty() ? "not ADDRESS:SIZE and no --elf file given" : "unknown symbol", text);
        target->name = text;
        target->address = rows.Address(row);
        target->size = rows.Size(row);
        target->symbol = true;
    }
    if (target->size == 0 || target->size > MAX_WRITE_DATA) {
        std::fprintf(stderr, "tavrin-cli write: %s: one write takes 1 to %d bytes\n", target->Described().c_str(),
                     MAX_WRITE_DATA);
        return WRITE_BAD_ARGUMENTS;
    }
    if (uint64_t{target->address} + target->size > (uint64_t{1} << 32))
        return Fail(WRITE_BAD_ARGUMENTS, "the range runs past the top of the address space", text);
    if (TouchesReadOnly(segments, target->address, target->size)) {
        std::fprintf(stderr,
                     "tavrin-cli write: %s lies in read-only memory (a constant or code in flash); "
                     "nothing was sent\n",
                     target->Described().c_str());
        return WRITE_BAD_ARGUMENTS;
    }
    return -1;
}

std::atomic<bool> g_interrupted{false};
ComPort* g_port = nullptr;

void OnInterrupt(int)
{
    g_interrupted.store(true);
    if (g_port)
        g_port->CancelWrite();
}

// One request on the line at a time, its reply picked out of the stream by
// its command word. Frames with another command word, and replies that come
// too late for their request, are passed over.
class FrameExchange final : public ReceiveHandOff {
public:
    explicit FrameExchange(ComPort& port) : port_(port) {}

    void BatchParked() override { receiver_.Deliver(); }

    void Feed(const uint8_t* bytes, uint32_t count) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        FeedReplyBytes(&port_.assembler, bytes, count, [this] {
            const ReplyAssembler& a = port_.assembler;
            frames_.push_back({std::vector<uint8_t>(a.replyPayload, a.replyPayload + a.replyLength),
                               a.replyChecksumOk});
        });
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

    enum class Outcome { Reply, TimedOut, Lost, Interrupted };

    struct Frame {
        std::vector<uint8_t> payload;
        bool checksumOk = false;
    };

    // Sends frame and waits up to timeoutMs for a completed frame whose
    // command word is replyCommand; it is stored in *reply.
    Outcome Exchange(const uint8_t* frame, int length, uint16_t replyCommand, uint32_t timeoutMs, Frame* reply)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        frames_.clear();  // anything older belongs to no request of ours
        if (port_.Write(frame, length) != length && lost_)
            return Outcome::Lost;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (!frames_.empty()) {
                Frame f = std::move(frames_.front());
                frames_.pop_front();
                if (f.payload.size() >= 2 && (f.payload[0] | f.payload[1] << 8) == replyCommand) {
                    *reply = std::move(f);
                    return Outcome::Reply;
                }
            }
            if (lost_)
                return Outcome::Lost;
            if (g_interrupted.load())
                return Outcome::Interrupted;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return Outcome::TimedOut;
            // A signal cannot notify the condition: look at the flag now and
            // then; a reply still wakes the wait at once.
            changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
        }
    }

private:
    ComPort& port_;
    ReceiveThread receiver_;  // after port_: stopped before the port goes
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Frame> frames_;
    bool lost_ = false;
};

void ReportPortFailure(const ComPort& port)
{
    const std::string text = CommErrorText(port);
    if (port.systemError)
        std::fprintf(stderr, "tavrin-cli write: %s (%s)\n", text.c_str(), std::strerror(port.systemError));
    else
        std::fprintf(stderr, "tavrin-cli write: %s\n", text.c_str());
}

std::string HexText(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// Reads size bytes at address; returns the exit status, WRITE_OK with
// *bytes filled when the reply came.
int ReadBytes(FrameExchange& link, uint32_t address, uint32_t size, uint32_t timeoutMs, std::vector<uint8_t>* bytes)
{
    uint8_t request[READ_REQUEST_SIZE];
    BuildReadMemoryRequest(static_cast<uint16_t>(size), address, request);
    FrameExchange::Frame reply;
    switch (link.Exchange(request, READ_REQUEST_SIZE, REPLY_READ_MEMORY, timeoutMs, &reply)) {
    case FrameExchange::Outcome::Reply:
        break;
    case FrameExchange::Outcome::TimedOut:
        return WRITE_NO_ANSWER;
    case FrameExchange::Outcome::Lost:
        return WRITE_PORT_FAILED;
    case FrameExchange::Outcome::Interrupted:
        return 128 + SIGINT;
    }
    if (reply.payload.size() != size + 4 || !reply.checksumOk)
        return WRITE_NO_ANSWER;
    bytes->assign(reply.payload.begin() + 4, reply.payload.end());
    return WRITE_OK;
}

int WriteAndReadBack(FrameExchange& link, const ComPort& port, const WriteTarget& t, const std::vector<uint8_t>& value,
                     uint32_t timeoutMs)
{
    uint8_t frame[MAX_WRITE_REQUEST_SIZE];
    const int length =
        BuildWriteMemoryRequest(t.address, value.data(), static_cast<int>(value.size()), frame, sizeof frame);
    FrameExchange::Frame reply;
    switch (link.Exchange(frame, length, REPLY_WRITE_MEMORY, timeoutMs, &reply)) {
    case FrameExchange::Outcome::Reply:
        break;
    case FrameExchange::Outcome::Lost:
        ReportPortFailure(port);
        return WRITE_PORT_FAILED;
    case FrameExchange::Outcome::Interrupted:
        return 128 + SIGINT;
    case FrameExchange::Outcome::TimedOut: {
        // A target that does not know the command ignores it: a read tells
        // that from a target that answers nothing at all.
        std::vector<uint8_t> probe;
        const int status = ReadBytes(link, t.address, 1, timeoutMs, &probe);
        if (status == WRITE_OK)
            return Fail(WRITE_NO_ANSWER, "the target does not accept writes (it answers reads)", nullptr);
        if (status == WRITE_PORT_FAILED) {
            ReportPortFailure(port);
            return status;
        }
        if (status != WRITE_NO_ANSWER)
            return status;
        return Fail(WRITE_NO_ANSWER, "the target is not answering", nullptr);
    }
    }
    if (!reply.checksumOk)
        return Fail(WRITE_NO_ANSWER, "the write-memory reply has a wrong checksum", nullptr);
    const WriteReply check =
        CheckWriteReply(reply.payload.data(), static_cast<int>(reply.payload.size()), static_cast<uint16_t>(t.size));
    switch (check) {
    case WriteReply::Written:
        break;
    case WriteReply::NotWritable:
    case WriteReply::SizeOutOfRange:
    case WriteReply::Malformed:
        std::fprintf(stderr, "tavrin-cli write: %s: %s\n", t.Described().c_str(), WriteReplyText(check));
        return WRITE_REFUSED;
    default:
        return Fail(WRITE_NO_ANSWER, WriteReplyText(check), nullptr);
    }

    std::vector<uint8_t> now;
    const int status = ReadBytes(link, t.address, t.size, timeoutMs, &now);
    if (status == WRITE_NO_ANSWER)
        return Fail(status, "written, but the read-back got no valid answer", nullptr);
    if (status == WRITE_PORT_FAILED)
        ReportPortFailure(port);
    if (status != WRITE_OK)
        return status;
    std::printf("%s = %s\n", t.name.c_str(), HexText(now).c_str());
    if (now != value)
        std::fprintf(stderr, "tavrin-cli write: the target now holds %s, not the value written; its firmware may "
                             "have changed it since\n",
                     HexText(now).c_str());
    return WRITE_OK;
}

int RunWrite(int argc, char** argv)
{
    WriteArguments args;
    int status = ParseWriteArguments(argc, argv, &args);
    if (status >= 0)
        return status;
    WriteTarget target;
    status = ResolveTarget(args, &target);
    if (status >= 0)
        return status;
    std::vector<uint8_t> value(target.size);
    const char* error = nullptr;
    if (ParseRawWriteValue(args.positional[1], static_cast<int>(target.size), value.data(), &error) != 0) {
        std::fprintf(stderr, "tavrin-cli write: %s for %s: %s\n", error, target.Described().c_str(),
                     args.positional[1]);
        return WRITE_BAD_ARGUMENTS;
    }

    ComPort port;
    if (port.Open(args.port, MakePortSettings(args.baudIndex, args.parity, args.stopBits)) != 0) {
        ReportPortFailure(port);
        return WRITE_PORT_FAILED;
    }
    g_port = &port;
    struct sigaction action{};
    action.sa_handler = &OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int result = WRITE_OK;
    {
        FrameExchange link(port);
        if (link.Start() != 0)
            result = Fail(WRITE_PORT_FAILED, "cannot start the receive thread", nullptr);
        else
            result = WriteAndReadBack(link, port, target, value, args.timeoutMs);
        link.Stop();
    }
    std::fflush(stdout);
    g_port = nullptr;
    port.Close();
    return result;
}

const CliCommandRegistrar kWrite({"write", "change target memory: a symbol or ADDRESS:SIZE", &RunWrite});

}  // namespace
