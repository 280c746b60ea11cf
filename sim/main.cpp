// tavrin-sim: a simulated target on a pseudo-terminal.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demo_binding.h"
#include "elf/elf_image.h"
#include "elf/symbol_rows.h"
#include "faults.h"
#include "memory_image.h"
#include "pty_link.h"
#include "sim_recorder.h"
#include "sim_server.h"
#include "sim_target.h"
#include "sim_writes.h"

namespace {

// Printed with fputs, not as a format, so a percent sign needs no doubling. The ranges and
// defaults are plain text here: a change to a check in ParseArguments or to a default, such as
// seed 1 in FaultOptions, has to be repeated by hand.
const char HELP[] =
    "Usage: tavrin-sim [OPTIONS] FILE.elf\n"
    "A simulated target on a pseudo-terminal. Prints the terminal's path on the\n"
    "first line of standard output, then answers read-memory requests from the\n"
    "memory of FILE.elf (its loadable segments; .bss reads as zeros) until it gets\n"
    "SIGINT, SIGTERM or SIGHUP. Bytes outside every segment read as the low byte\n"
    "of their address XOR 0xA5. A request for more than 508 bytes is answered as\n"
    "the demo firmware does: one frame declaring all the bytes, which the tool\n"
    "drops. Write requests may change the file's writable segments (its RAM) and\n"
    "nothing else. Anything that is not a well-formed request is ignored.\n"
    "\n"
    "When FILE.elf is the demo firmware (firmware/demo.elf), its variables move as\n"
    "the firmware's main loop moves them.\n"
    "\n"
    "Options:\n"
    "  --link PATH          also make PATH a symlink to the terminal (removed at exit)\n"
    "  --tick-ms MS         update the demo variables every MS ms (default 10; 0 freezes\n"
    "                       them at their initial values)\n"
    "  --recorder-rate HZ   step the firmware's recorder (when it has one) HZ times a\n"
    "                       simulated second, a divisor of 1000000000 (default 20000);\n"
    "                       the demo's tick stays at 1 kHz\n"
    "  --until-stdin-eof    also end when standard input reaches end of file\n"
    "  --line-rate BAUD     take in and send out bytes no faster than a serial line\n"
    "                       of BAUD bits per second would (default: unpaced)\n"
    "  --line-bits N        bits a byte takes on that line (default 10, as 8N1;\n"
    "                       11 with parity or 2 stop bits, 12 with both)\n"
    "  --pacing-report      at the end, print on standard error how late the paced\n"
    "                       writes were against their times on the line\n"
    "  --help               show this help\n"
    "\n"
    "Faults, for testing the tool (any combination):\n"
    "  --split              write each reply in random pieces with gaps of 0-2 ms\n"
    "  --noise              random bytes (0x75 included) before each reply\n"
    "  --bad-terminator     an extra reply frame with a wrong terminator first\n"
    "  --other-command      an extra well-formed frame with command 0x8003 first\n"
    "  --oversize           an extra frame declaring 600 payload bytes first\n"
    "  --delay MS           hold every reply back for MS ms\n"
    "  --jitter MS          and each by a further random 0 to MS ms\n"
    "  --stall PERCENT:MS   hold that share of the replies back MS ms more\n"
    "  --duplicate          send every reply twice, back to back\n"
    "  --bad-checksum       every reply with a wrong checksum byte\n"
    "  --wrong-length       every reply one data byte longer than asked for\n"
    "  --seed N             seed of the random pieces and noise (default 1)\n"
    "  --no-writes          ignore write requests, as a firmware without them does\n"
    "\n"
    "Exit status: 0 after a clean end, 1 for bad arguments, 2 when the file cannot\n"
    "be loaded or the terminal cannot be made.\n";

// Returns the exit status for bad arguments, so that a caller can report and leave in one
// statement. A null arg drops the colon as well: "unknown option" with "--x" prints "unknown
// option: --x", while "no ELF file given" stands alone.
int Usage(const char* message, const char* arg)
{
    std::fprintf(stderr, "tavrin-sim: %s%s%s\nTry 'tavrin-sim --help'.\n", message, arg ? ": " : "", arg ? arg : "");
    return 1;
}

// Takes a null text as a failure, which lets callers pass the argument after the last one
// unchecked. *value is written only on success.
bool ParseUint(const char* text, uint32_t* value)
{
    // strtoul would accept a minus sign and wrap the number to a large positive one, so a leading
    // minus is refused first.
    if (!text || !*text || *text == '-')
        return false;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would
    // otherwise count as this one's.
    errno = 0;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    // *end refuses trailing text such as "10ms". The comparison matters where unsigned long has 64
    // bits: 4294967296 parses there without an error but would be cut to 0 by the cast.
    if (errno || *end || v > UINT32_MAX)
        return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// The member defaults are what a run with nothing but a file name gets. Both paths point into argv
// and are not copies.
struct Arguments {
    const char* elfPath = nullptr;
    const char* linkPath = nullptr;
    ServerOptions server;
    FaultOptions faults;
    bool writes = true;
    uint32_t recorderRate = SIM_RECORDER_DEFAULT_RATE_HZ;
};

// Returns -1 to go on, otherwise the exit status.
int ParseArguments(int argc, char** argv, Arguments* args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Null after the last argument. A branch that uses next steps i past it, otherwise the
        // value would be read again as an option or as the file.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            // Leaves at once, so arguments after --help are not checked and no file is needed.
            std::fputs(HELP, stdout);
            return 0;
        } else if (!std::strcmp(a, "--link")) {
            if (!next || !*next)
                return Usage("--link needs a path", nullptr);
            args->linkPath = argv[++i];
        } else if (!std::strcmp(a, "--tick-ms") || !std::strcmp(a, "--delay") || !std::strcmp(a, "--seed")) {
            uint32_t value = 0;
            if (!ParseUint(next, &value))
                return Usage("needs a decimal number", a);
            ++i;
            // The third character tells the three options apart: t for --tick-ms, d for --delay,
            // otherwise --seed. An option added to this branch needs a test of its own.
            if (a[2] == 't')
                args->server.tickMs = value;
            else if (a[2] == 'd')
                args->faults.delayMs = value;
            else
                args->faults.seed = value;
        } else if (!std::strcmp(a, "--jitter")) {
            if (!ParseUint(next, &args->faults.jitterMs))
                return Usage("needs a decimal number", a);
            ++i;
        } else if (!std::strcmp(a, "--stall")) {
            // "25:200" splits into a percent of 25 and 200 ms. Without a colon the value is
            // refused, and ":200" fails too, because ParseUint does not accept the empty percent.
            const char* colon = next ? std::strchr(next, ':') : nullptr;
            const std::string percent = colon ? std::string(next, colon) : std::string();
            if (!colon || !ParseUint(percent.c_str(), &args->faults.stallPercent) ||
                args->faults.stallPercent > 100 || !ParseUint(colon + 1, &args->faults.stallMs))
                return Usage("needs PERCENT:MS, with a percent of 0 to 100", a);
            ++i;
        } else if (!std::strcmp(a, "--line-rate") || !std::strcmp(a, "--line-bits")) {
            uint32_t value = 0;
            // Character 7 is the r of --line-rate or the b of --line-bits. Only the bits have the
            // range of 7 to 13, and zero is refused for both.
            if (!ParseUint(next, &value) || value == 0 || (a[7] == 'b' && (value < 7 || value > 13)))
                return Usage(a[7] == 'b' ? "needs 7 to 13 bits" : "needs a positive rate", a);
            ++i;
            if (a[7] == 'r')
                args->server.lineRate = value;
            else
                args->server.lineBitsPerByte = value;
        } else if (!std::strcmp(a, "--recorder-rate")) {
            uint32_t value = 0;
            // Zero has to be ruled out before the remainder is taken, as dividing by it is
            // undefined. A divisor makes one step a whole number of nanoseconds: 20000 Hz gives
            // 50000 ns, while 30000 leaves a remainder of 10000 and is refused.
            if (!ParseUint(next, &value) || value == 0 || value > SIM_RECORDER_MAX_RATE_HZ || 1000000000u % value != 0)
                return Usage("needs a divisor of 1000000000 up to 1000000", a);
            ++i;
            args->recorderRate = value;
        } else if (!std::strcmp(a, "--pacing-report")) {
            args->server.pacingReport = true;
        } else if (!std::strcmp(a, "--until-stdin-eof")) {
            args->server.untilStdinEof = true;
        } else if (!std::strcmp(a, "--split")) {
            args->faults.splitWrites = true;
        } else if (!std::strcmp(a, "--noise")) {
            args->faults.noise = true;
        } else if (!std::strcmp(a, "--bad-terminator")) {
            args->faults.badTerminator = true;
        } else if (!std::strcmp(a, "--other-command")) {
            args->faults.otherCommand = true;
        } else if (!std::strcmp(a, "--oversize")) {
            args->faults.oversize = true;
        } else if (!std::strcmp(a, "--duplicate")) {
            args->faults.duplicate = true;
        } else if (!std::strcmp(a, "--no-writes")) {
            args->writes = false;
        } else if (!std::strcmp(a, "--bad-checksum")) {
            args->faults.badChecksum = true;
        } else if (!std::strcmp(a, "--wrong-length")) {
            // Has to stay behind the known options, since it catches whatever else starts with a
            // dash. A lone "-" has no second character and falls through to be taken as the file
            // name.
            args->faults.wrongLength = true;
        } else if (a[0] == '-' && a[1]) {
            return Usage("unknown option", a);
        } else if (args->elfPath) {
            return Usage("only one ELF file", a);
        } else {
            args->elfPath = a;
        }
    }
    if (!args->elfPath)
        return Usage("no ELF file given", nullptr);
    // 0 cannot mean "go on", because it is already the exit status after --help.
    return -1;
}

// Fills image, writable and symbols from the file and tries to bind the demo variables. Returns -1
// only when the file cannot be used, after printing the reason; the outputs may then be partly
// filled, so the caller has to give up.
int LoadTarget(const Arguments& args, MemoryImage* image, DemoBinding* binding,
               std::vector<responder_region>* writable, SymbolRows* symbols)
{
    // The symbol load says why a file is unusable (cannot open, empty, not
    // ELF32) in the words the other tools use.
    SymbolRows rows;
    ElfLoadResult result = ElfLoadResult::Loaded;
    if (LoadElfSymbols(rows, args.elfPath, &result) != 0) {
        std::fprintf(stderr, "tavrin-sim: %s: %s\n", args.elfPath, ElfLoadResultText(result));
        return -1;
    }
    ElfImage elf;
    // The file is opened a second time here, for its segments, so it may differ from the one whose
    // symbols were just read. The message depends on how far this got: elf.base is set once there
    // are file contents to look at.
    if (OpenElfFile(&elf, args.elfPath) != 0 || image->AddLoadSegments(&elf) < 0) {
        std::fprintf(stderr, "tavrin-sim: %s: %s\n", args.elfPath,
                     elf.base                                     ? "not a 32-bit ELF file"
                     : elf.openError == ElfOpenError::Changed ? "changed while being read"
                                                              : "cannot open");
        return -1;
    }
    *writable = WritableRegions(&elf);
    // Everything needed from elf has to be taken before this. The image holds its own copy of the
    // segment bytes, so it outlives the close.
    CloseElfFile(&elf);
    *symbols = rows;

    std::string why;
    // A failed Bind is not an error: the file's memory is still served, only nothing in it moves.
    // The notice is left out with --tick-ms 0, where the variables would stand still anyway.
    if (binding->Bind(rows, &why) == 0)
        return 0;
    if (args.server.tickMs != 0)
        std::fprintf(stderr, "tavrin-sim: %s is not the demo firmware (%s); serving its image unchanged\n",
                     args.elfPath, why.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    const int parsed = ParseArguments(argc, argv, &args);
    if (parsed >= 0)
        return parsed;

    // The default action of a termination signal would end the process without reaching
    // ClosePtyLink, so the signals are taken over before there is a terminal or symlink to clean
    // up.
    const int signalFd = TakeTerminationSignals();
    if (signalFd < 0) {
        std::fprintf(stderr, "tavrin-sim: signals: %s\n", std::strerror(errno));
        return 2;
    }

    MemoryImage image;
    DemoBinding binding;
    std::vector<responder_region> writable;
    SymbolRows symbols;
    // Runs before the terminal is opened, so an unusable file ends the program with nothing on
    // standard output.
    if (LoadTarget(args, &image, &binding, &writable, &symbols) != 0)
        return 2;

    PtyLink link;
    std::string why;
    if (OpenPtyLink(&link, &why) != 0) {
        std::fprintf(stderr, "tavrin-sim: %s\n", why.c_str());
        return 2;
    }
    // From here on the terminal is open, so a failure has to close it before returning.
    if (args.linkPath && CreatePtyLinkSymlink(&link, args.linkPath, &why) != 0) {
        std::fprintf(stderr, "tavrin-sim: %s\n", why.c_str());
        ClosePtyLink(&link);
        return 2;
    }
    // Comes after the symlink is made, so whoever has read this line can open either path.
    std::printf("%s\n", link.slavePath.c_str());
    // Standard output is fully buffered when it is a pipe, and a program waiting there for the
    // path would not get it while the server runs.
    std::fflush(stdout);

    // image and binding are moved from here and must not be used below; later changes to the
    // memory go through target.
    SimTarget target(std::move(image), std::move(binding), args.faults);
    if (args.writes)
        target.EnableWrites(std::move(writable));
    std::string noRecorder;
    // Needs the symbols that LoadTarget copied out, as its own rows are gone by now. A failure is
    // not reported, and the reason left in noRecorder is dropped.
    target.EnableRecorder(symbols, args.recorderRate, &noRecorder);  // a file without one is served as before
    const int status = RunServer(target, link, args.server, signalFd);
    ClosePtyLink(&link);
    close(signalFd);
    // Every failure of the server becomes 2, which keeps 1 for bad arguments as the help text
    // promises.
    return status == 0 ? 0 : 2;
}
