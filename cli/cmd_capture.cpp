// tavrin-cli capture: a triggered capture by the target's own recorder, set
// up and uploaded over read and write memory, written as CSV.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/recorder_client.h"
#include "command.h"
#include "elf/output_escape.h"
#include "link/connection.h"
#include "link/csv_writer.h"
#include "link_options.h"
#include "link_wait.h"
#include "read_target.h"
#include "watch_cells.h"

namespace {

// HELP lists these same values, so the two change together; 5 is not used here. A capture that is
// interrupted exits outside this set, with 128 + SIGINT.
enum CaptureExit {
    CAPTURE_OK = 0,
    CAPTURE_BAD_ARGUMENTS = 1,
    CAPTURE_PORT_FAILED = 2,
    CAPTURE_NO_ANSWER = 3,
    CAPTURE_REFUSED = 4,
    CAPTURE_NO_TRIGGER = 6,
    CAPTURE_INCOMPLETE = 7,
};

const char RECORDER_SYMBOL[] = "tavrin_recorder";

// The defaults and limits in this text are typed by hand and repeat those of CaptureArguments and
// the parsers below, so a change there has to be made here as well.
const char HELP[] =
    "Usage: tavrin-cli capture --port PATH --elf FILE [OPTIONS] CHANNEL... --trigger 'PATH OP VALUE'\n"
    "Sets up the firmware's recorder (its control block, the symbol tavrin_recorder),\n"
    "arms it, waits for the trigger and for the buffer to fill, uploads the buffer\n"
    "and writes it as CSV: a header row 'time_s,CHANNEL,...', then one row per\n"
    "sample, time_s in seconds from the trigger sample (at exactly 0), each cell\n"
    "as its type says. The firmware samples at its own rate, from its interrupt.\n"
    "\n"
    "CHANNEL is a variable path, a symbol name or ADDRESS:SIZE, of 1, 2, 4 or 8\n"
    "bytes in RAM; up to 8 of them. The trigger's PATH is a channel, or is added as\n"
    "one. OP is one of ==, !=, >, >=, <, <= (against VALUE), rises and falls\n"
    "(through VALUE), changes (by more than VALUE from one sample to the next;\n"
    "integer channels only), all-set and all-clear (VALUE is the bit mask). Floats\n"
    "are compared as floats. A trigger is taken only once the part of the buffer\n"
    "before it is full.\n"
    "\n"
    "Options:\n"
    LINK_OPTIONS_HELP
    "                         (here --reply-timeout MS; --timeout is below)\n"
    "  --elf FILE             the firmware's ELF file; may be given several times\n"
    "  --trigger 'PATH OP VALUE'  the trigger (required)\n"
    "  --pre PERCENT          share of the buffer before the trigger, 0 to 100\n"
    "                         (default 50)\n"
    "  --decimate N           keep one sample of every N steps, 1 to 65535 (default 1)\n"
    "  --mode single|auto     single waits for the trigger; auto captures anyway once\n"
    "                         the timeout has passed without one (default single)\n"
    "  --timeout S            seconds to wait for the trigger (default 10)\n"
    "  --csv FILE             write the CSV to FILE instead of standard output\n"
    "\n"
    "Exit status: 0 after a capture, 1 for bad arguments or a firmware without a\n"
    "recorder, 2 when the port cannot be opened (or is lost), 3 when the target does\n"
    "not answer, 4 when a write to the control block or the settings were refused,\n"
    "6 when no trigger came before the timeout, 7 when the capture is incomplete.\n";

// Begins with a semicolon because it is appended to a message that is otherwise complete.
const char NO_RECORDER_ADVICE[] =
    "; to add one, build firmware/recorder.c into the firmware, give it a buffer and a "
    "control block named tavrin_recorder, call recorder_init() at start-up and "
    "recorder_step() from a periodic interrupt (docs/recorder.md)";

// Callers pass the result on as the exit status. The steps of RunCapture rely on it being 0 or
// more, since they use -1 for "carry on".
int BadArguments(const std::string& message)
{
    return ReportFailure("capture", CAPTURE_BAD_ARGUMENTS, message);
}

// Filled in stages: SplitTimeouts sets timeoutS, ParseCaptureArguments most of the rest, and
// BuildSettings has ResolveTargets fill types. Types are looked up by channel position, so the
// names must be resolved in the order in which ParseTriggerValue and WriteCsv count the channels.
struct CaptureArguments {
    LinkArguments link;
    std::vector<std::string> channels;
    std::string trigger;
    uint32_t prePercent = 50;
    uint32_t decimation = 1;
    RecorderMode mode = RecorderMode::Single;
    double timeoutS = 10.0;
    // Borrowed, not copied; null means standard output.
    const char* csvPath = nullptr;
    ReadTypes types{"capture"};
};

// Accepts what strtod reads, so "0.5" and "1e3" pass. "10s" fails on the text left over, and "inf"
// and "nan" on the finite test. The upper limit is 30 days, and *seconds keeps its old value on
// failure.
bool ParseSeconds(const char* text, double* seconds)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end || !std::isfinite(v) || v <= 0 || v > 86400.0 * 30)
        return false;
    *seconds = v;
    return true;
}

// --timeout means seconds to wait for the trigger here; the reply timeout of
// the other commands is --reply-timeout. Both are taken out before the
// common parser sees the rest.
int SplitTimeouts(int argc, char** argv, std::vector<char*>* rest, CaptureArguments* args)
{
    // Takes the place of --reply-timeout in rest. It is static because rest outlives this call,
    // and an array rather than a literal because the list holds non-const pointers.
    static char timeoutOption[] = "--timeout";
    for (int i = 0; i < argc; ++i) {
        const bool ours = !std::strcmp(argv[i], "--timeout");
        const bool reply = !std::strcmp(argv[i], "--reply-timeout");
        if (!ours && !reply) {
            rest->push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc)
            return BadArguments(std::string("missing value: ") + argv[i]);
        if (ours) {
            if (!ParseSeconds(argv[i + 1], &args->timeoutS))
                return BadArguments(std::string("--timeout needs a positive number of seconds: ") + argv[i + 1]);
        } else {
            // The common parser knows the reply timeout as --timeout, so "--reply-timeout 500"
            // reaches it as "--timeout 500". Our own --timeout is left out of rest, so the two
            // cannot be mixed up.
            rest->push_back(timeoutOption);
            rest->push_back(argv[i + 1]);
        }
        // Steps over the value, so that it is not taken for an option or a channel.
        ++i;
    }
    return -1;
}

// Returns -1 to carry on, or an exit status of 0 or more that RunCapture returns at once.
// SplitTimeouts has to run first, because the common parser would read --timeout as the reply
// timeout.
int ParseCaptureArguments(int argc, char** argv, CaptureArguments* args)
{
    std::vector<char*> rest;
    int status = SplitTimeouts(argc, argv, &rest, args);
    if (status >= 0)
        return status;
    CommandOptions own;
    own.positiveTimeout = true;
    // Handles the options of this command alone and answers NotMine for others. A refused value
    // sets *why before Bad is returned. The pointer captured here stays valid, as args belongs to
    // the caller.
    own.option = [args](const char* option, const char* value, std::string* why) {
        uint64_t n = 0;
        if (!std::strcmp(option, "--trigger")) {
            args->trigger = value;
        } else if (!std::strcmp(option, "--pre")) {
            if (!ParseDecimal(value, 100, &n)) {
                *why = std::string("--pre needs a percent of 0 to 100: ") + value;
                return OptionResult::Bad;
            }
            args->prePercent = static_cast<uint32_t>(n);
        } else if (!std::strcmp(option, "--decimate")) {
            // ParseDecimal gets the upper limit; 0 needs its own test, since it would mean keeping
            // no sample at all.
            if (!ParseDecimal(value, recorder_layout::MAX_DECIMATION, &n) || n == 0) {
                *why = std::string("--decimate needs 1 to 65535: ") + value;
                return OptionResult::Bad;
            }
            args->decimation = static_cast<uint32_t>(n);
        } else if (!std::strcmp(option, "--mode")) {
            if (!std::strcmp(value, "single")) {
                args->mode = RecorderMode::Single;
            } else if (!std::strcmp(value, "auto")) {
                args->mode = RecorderMode::Auto;
            } else {
                *why = std::string("--mode must be single or auto: ") + value;
                return OptionResult::Bad;
            }
        } else if (!std::strcmp(option, "--csv")) {
            args->csvPath = value;
        } else {
            return OptionResult::NotMine;
        }
        return OptionResult::Taken;
    };
    status = ParseLinkArguments(static_cast<int>(rest.size()), rest.data(), "capture", HELP, own, &args->link);
    if (status >= 0)
        return status;
    // Both are checked after parsing because options and channels may come in any order.
    if (args->link.positional.empty())
        return BadArguments("no channel given");
    if (args->trigger.empty())
        return BadArguments("no --trigger 'PATH OP VALUE' given");
    args->channels.assign(args->link.positional.begin(), args->link.positional.end());
    return -1;
}

struct TriggerText {
    std::string path;
    std::string op;
    std::string value;
};

// Splits at runs of spaces and tabs, so the shell has to pass the trigger as one quoted argument.
// "speed > 100" gives speed, > and 100, while "speed >100" is two words and is refused.
int SplitTrigger(const std::string& text, TriggerText* t, std::string* why)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t", at);
        if (start == std::string::npos)
            break;
        // After the last word the search returns npos, which min turns into the end of the text.
        const size_t end = std::min(text.find_first_of(" \t", start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    if (words.size() != 3) {
        *why = "--trigger needs 'PATH OP VALUE' in three words: " + Escaped(text.c_str());
        return -1;
    }
    *t = {words[0], words[1], words[2]};
    return 0;
}

// Tells the recorder how to compare a channel's bits. What is neither signed nor a float,
// including a channel without a known type, counts as unsigned.
ChannelKind KindOf(BaseEncoding encoding)
{
    switch (encoding) {
    case BaseEncoding::Signed:
    case BaseEncoding::SignedChar:
        return ChannelKind::Signed;
    case BaseEncoding::Float:
        return ChannelKind::Float;
    default:
        return ChannelKind::Unsigned;
    }
}

// The trigger's VALUE as the raw bits the block takes.
int ParseTriggerValue(const CaptureArguments& args, size_t index, const CaptureChannel& c, TriggerOp op,
                      const std::string& text, uint64_t* value, std::string* why)
{
    // For these operators VALUE is a distance or a bit mask and not a value of the channel, so it
    // is read as a plain number even when the channel has a type. A channel without a type has no
    // other way to be read.
    const bool number = op == TriggerOp::Changes || op == TriggerOp::AllSet || op == TriggerOp::AllClear;
    if (number || !args.types.Typed(index)) {
        uint64_t v = 0;
        // Needs a digit position after the prefix: "0x10" is read as 16, while a bare "0x" is read
        // as decimal, stops at the x and is refused.
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it, so an older error would look like
        // one of this call. It also takes a leading minus and wraps the result, hence the separate
        // test for '-'.
        errno = 0;
        v = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
        if (text.empty() || text[0] == '-' || errno || *end) {
            *why = "the trigger value must be a number of 0 or more, decimal or 0x-hex: " + Escaped(text.c_str());
            return -1;
        }
        *value = v;
        return 0;
    }
    // A typed value goes through the channel's own type into its bytes in memory, and these are
    // then loaded as one integer. That is how a float threshold travels as its bit pattern.
    uint8_t bytes[8] = {};
    if (args.types.ParseText(index, text.c_str(), bytes, c.size, why) != 0) {
        *why = "the trigger value for " + c.name + ": " + *why;
        return -1;
    }
    *value = LoadLittle(bytes, c.size);
    return 0;
}

int BuildSettings(CaptureArguments& args, const TriggerText& trigger, CaptureSettings* s)
{
    std::vector<std::string> names = args.channels;
    // The size stands for "not found". The comparison is by text, and the first match wins if a
    // channel is given twice.
    size_t triggerIndex = names.size();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == trigger.path) {
            triggerIndex = i;
            break;
        }
    }
    // With channels a and b and a trigger on c, c becomes channel 2. It is then recorded like the
    // others, takes up buffer space and gets a column in the CSV.
    if (triggerIndex == names.size())
        names.push_back(trigger.path);
    std::vector<ReadTarget> targets;
    std::string why;
    if (ResolveTargets(args.link.elfFiles, names, &targets, &why, &args.types) != 0)
        return BadArguments(why);
    for (size_t i = 0; i < targets.size(); ++i) {
        CaptureChannel c;
        c.name = targets[i].name;
        c.address = targets[i].address;
        c.size = targets[i].size;
        c.kind = KindOf(args.types.Encoding(i));
        s->channels.push_back(c);
    }
    if (ParseTriggerOp(trigger.op.c_str(), &s->op) != 0)
        return BadArguments("unknown trigger operator " + Escaped(trigger.op.c_str()) +
                            "; one of ==, !=, >, >=, <, <=, rises, falls, changes, all-set, all-clear");
    s->triggerChannel = static_cast<uint32_t>(triggerIndex);
    // The value is parsed into 8 bytes, so a larger channel is passed over here and left to
    // CheckCaptureSettings.
    if (s->channels[triggerIndex].size <= 8 &&
        ParseTriggerValue(args, triggerIndex, s->channels[triggerIndex], s->op, trigger.value, &s->triggerValue,
                          &why) != 0)
        return BadArguments(why);
    s->prePercent = args.prePercent;
    s->decimation = args.decimation;
    s->mode = args.mode;
    return -1;
}

// Finds the control block by its symbol, without talking to the target. This is why RunCapture can
// turn down a firmware without a recorder before it opens the port.
int FindRecorder(const CaptureArguments& args, uint32_t* address)
{
    std::vector<ReadTarget> block;
    std::string why;
    // Kept apart from args.types, whose entries must match the channels by index.
    ReadTypes blockTypes("capture");
    if (ResolveTargets(args.link.elfFiles, {RECORDER_SYMBOL}, &block, &why, &blockTypes) != 0)
        return BadArguments(std::string("the firmware has no recorder (no symbol ") + RECORDER_SYMBOL + ")" +
                            NO_RECORDER_ADVICE);
    const std::string type = blockTypes.TypeName(0);
    // The size has to match exactly. The type name is compared when there is one; if it is empty,
    // the size alone decides.
    if (block[0].size != recorder_layout::BLOCK_SIZE || (!type.empty() && type != "recorder_block"))
        return BadArguments(std::string(RECORDER_SYMBOL) + " is not a recorder's control block (" +
                            std::to_string(block[0].size) + " bytes" + (type.empty() ? "" : ", " + type) + ")" +
                            NO_RECORDER_ADVICE);
    *address = block[0].address;
    return -1;
}

// Refused by the target and found invalid share one status. RunCapture goes round this for an
// invalid block in the firmware, which it reports as bad arguments instead.
int ExitFor(CaptureFailure f)
{
    switch (f) {
    case CaptureFailure::None: return CAPTURE_OK;
    // The shell's convention for a program ended by a signal: 130, as SIGINT is 2.
    case CaptureFailure::Stopped: return 128 + SIGINT;
    case CaptureFailure::PortLost: return CAPTURE_PORT_FAILED;
    case CaptureFailure::NoAnswer: return CAPTURE_NO_ANSWER;
    case CaptureFailure::Refused:
    case CaptureFailure::Invalid: return CAPTURE_REFUSED;
    case CaptureFailure::Incomplete: return CAPTURE_INCOMPLETE;
    }
    // Reached just for a value outside the enumerators. Having no default above lets the compiler
    // warn when a new failure is not handled.
    return CAPTURE_INCOMPLETE;
}

int WriteCsv(const CaptureArguments& args, const Capture& capture)
{
    std::FILE* out = stdout;
    if (args.csvPath) {
        // Binary mode keeps the "\r\n" row ends as they are on systems that translate line ends.
        out = std::fopen(args.csvPath, "wb");
        if (!out)
            return ReportFailure("capture", CAPTURE_BAD_ARGUMENTS,
                                 std::string(args.csvPath) + ": cannot be written (" + std::strerror(errno) + ")");
    }
    std::string text = "time_s";
    for (const CaptureChannel& c : capture.settings.channels)
        text += "," + CsvField(Escaped(c.name.c_str()));
    text += "\r\n";
    for (size_t i = 0; i < capture.Count(); ++i) {
        text += SecondsText(capture.TimeNs(i));
        for (size_t c = 0; c < capture.settings.channels.size(); ++c) {
            // A sample holds its channels one after another, and ChannelOffset finds the start of
            // channel c in it. The same c picks the type, which is where the shared order from
            // BuildSettings matters.
            const uint8_t* bytes = capture.Sample(i) + capture.ChannelOffset(c);
            text += "," + CsvField(WatchCellText(args.types, c, bytes, capture.settings.channels[c].size,
                                                 CellFormat::Typed));
        }
        text += "\r\n";
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Buffered output can still fail when it is flushed, so the result counts as much as that of
    // fwrite. Standard output is flushed but left open, as it is not ours to close.
    const bool closed = out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0;
    if (!written || !closed)
        return ReportFailure("capture", CAPTURE_BAD_ARGUMENTS, "the CSV could not be written");
    return CAPTURE_OK;
}

// Marks this arm, so that the polling loop can tell it from one by another client.
uint32_t NewTag()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // The shift binds tighter than the xor, so the process number is moved up 4 bits before it is
    // mixed in; two clients started at the same moment then still differ. The mask keeps 24 bits.
    const uint32_t tag = static_cast<uint32_t>(now.tv_nsec ^ now.tv_sec ^ getpid() << 4) & 0xFFFFFFu;
    // Keeps 0 from being used as a tag.
    return tag == 0 ? 1 : tag;
}

int Fail(CaptureFailure f, const std::string& why)
{
    return ReportFailure("capture", ExitFor(f), why);
}

// Runs the capture from start to end: arguments, ELF lookups, port, recorder block, arm, poll,
// upload, CSV. Whatever can be checked without the target comes before the port is opened, and the
// settings are checked against the recorder's declared limits before anything is armed.
int RunCapture(int argc, char** argv)
{
    CaptureArguments args;
    int status = ParseCaptureArguments(argc, argv, &args);
    if (status >= 0)
        return status;
    TriggerText trigger;
    std::string why;
    if (SplitTrigger(args.trigger, &trigger, &why) != 0)
        return BadArguments(why);
    if (args.link.elfFiles.empty())
        return BadArguments("--elf is required: the recorder is found through the firmware's ELF file");
    uint32_t blockAddress = 0;
    if ((status = FindRecorder(args, &blockAddress)) >= 0)
        return status;
    CaptureSettings settings;
    if ((status = BuildSettings(args, trigger, &settings)) >= 0)
        return status;

    Connection link;
    SetBarrierFromElf(link, args.link.elfFiles);
    if (link.Open(args.link.port, args.link.line) != 0) {
        std::fprintf(stderr, "tavrin-cli capture: %s\n", PortFailureText(link.Port()).c_str());
        return CAPTURE_PORT_FAILED;
    }
    // Set up before the client starts its work, which asks StopRequested through the callback
    // below. An interrupt can then end the polling in order and stop the recorder.
    CatchStopSignals();
    RecorderClient client(link, args.link.timeoutMs, [] { return StopRequested(); });
    // When the port is gone, the port's own error says more than the step that ran into it, so it
    // replaces the text.
    auto fail = [&](CaptureFailure f, const std::string& text) {
        if (f == CaptureFailure::PortLost && link.IsLost())
            return Fail(f, PortFailureText(link.Port()));
        return Fail(f, text);
    };

    RecorderDeclared declared;
    CaptureFailure f = client.ReadDeclared(blockAddress, &declared, &why);
    // An invalid block means that the firmware does not fit, so this exits with 1 and the advice,
    // not with the 4 that ExitFor would give.
    if (f == CaptureFailure::Invalid)
        return BadArguments(why + NO_RECORDER_ADVICE);
    if (f != CaptureFailure::None)
        return fail(f, "reading the recorder's block: " + why);
    // Auto mode's timeout is the recorder's: samples of waiting once armed.
    const double samplePeriodS = 1e-9 * declared.stepPeriodNs * settings.decimation;
    // With steps of 100000 ns and a decimation of 10 a sample takes 1 ms, so 10 s are about 10000
    // samples. The clamp comes before the cast because converting a double beyond the range of
    // uint32_t is undefined; it also catches the infinity that a step period of 0 gives.
    if (settings.mode == RecorderMode::Auto)
        settings.autoTimeoutSamples =
            static_cast<uint32_t>(std::min(std::ceil(args.timeoutS / samplePeriodS), 4294967295.0));
    why = CheckCaptureSettings(settings, declared);
    if (!why.empty())
        return BadArguments(why);

    const uint32_t tag = NewTag();
    if ((f = client.Arm(declared, settings, tag, &why)) != CaptureFailure::None)
        return fail(f, "arming: " + why);

    // The whole buffer fills after the trigger comes; auto mode waits for its
    // own timeout first.
    const uint32_t capacity = CapacityFor(settings, declared);
    // For 1000 samples of 1 ms and a timeout of 10 s, fillS is 1 s. The trigger then has until 11
    // s, as the part before it has to fill first, and the whole capture until 17 s: another fill
    // and 5 s to spare.
    const double fillS = capacity * samplePeriodS;
    const auto start = std::chrono::steady_clock::now();
    const auto triggerDeadline = start + std::chrono::duration<double>(args.timeoutS + fillS);
    const auto hardDeadline = triggerDeadline + std::chrono::duration<double>(fillS + 5.0);
    RecorderStatus s;
    for (;;) {
        // A stop request shows up here as a failure of its own. The recorder is then told to stop,
        // so that it does not stay armed, and the result of that is ignored because the exit
        // status is already settled.
        if ((f = client.ReadStatus(declared, &s, &why)) != CaptureFailure::None) {
            if (f != CaptureFailure::Stopped)
                return fail(f, "polling the recorder: " + why);
            std::string ignored;
            client.Stop(declared, &ignored);
            return 128 + SIGINT;
        }
        // The other fields are not looked at until the command is taken, since they may still
        // describe an earlier arm.
        if (s.control != 0) {  // not yet taken
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(2))
                return Fail(CaptureFailure::NoAnswer, "the recorder did not take the arm: is recorder_step() "
                                                      "called from the firmware's interrupt?");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // Comes before the state is judged, because with another tag the state belongs to someone
        // else's capture.
        if (s.armTag != tag)
            return Fail(CaptureFailure::Incomplete, "the recorder was armed again by another client");
        if (s.state == static_cast<uint8_t>(RecorderState::Invalid))
            return Fail(CaptureFailure::Invalid,
                        std::string("the recorder refused the settings: ") + RecorderErrorText(s.error));
        // Tested before the deadlines, so that a capture found finished on a late poll is still
        // uploaded.
        if (s.state == static_cast<uint8_t>(RecorderState::Done))
            break;
        const auto now = std::chrono::steady_clock::now();
        // Both states come before the trigger. Past triggerDeadline they mean that no trigger
        // came; any other state has until hardDeadline to finish.
        const bool waiting = s.state == static_cast<uint8_t>(RecorderState::Armed) ||
                             s.state == static_cast<uint8_t>(RecorderState::Filling);
        if ((waiting && now > triggerDeadline) || now > hardDeadline) {
            std::string ignored;
            client.Stop(declared, &ignored);
            if (waiting)
                return ReportFailure("capture", CAPTURE_NO_TRIGGER,
                                     "no trigger within " + std::to_string(args.timeoutS) + " s");
            return Fail(CaptureFailure::Incomplete,
                        std::string("the recorder stayed ") + RecorderStateText(s.state) + " past its time");
        }
        // Our own Stop calls leave the loop at once, so an idle recorder under our tag was stopped
        // from elsewhere.
        if (s.state == static_cast<uint8_t>(RecorderState::Idle))
            return Fail(CaptureFailure::Incomplete, "the recorder was stopped by another client");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    Capture capture;
    // Gets the last status and the tag as well as the settings, so s must still be the one that
    // read Done.
    if ((f = client.Upload(declared, settings, s, tag, &capture, &why)) != CaptureFailure::None)
        return fail(f, why);
    // The samples are in memory now, so the port is free for others while the CSV is written. The
    // sample number below counts back from the newest sample: with sampleCount 1500, capacity 1000
    // and the trigger at 500 in the buffer, it is 1499 - 499 = 1000.
    link.Close();
    // The counters behind the capture, for whoever checks it against the
    // firmware: the trigger sample's number since the arm proves where it
    // came.
    std::fprintf(stderr, "tavrin-cli capture: %zu samples, one every %s s, the trigger at sample %u of the arm\n",
                 capture.Count(), SecondsText(int64_t{declared.stepPeriodNs} * settings.decimation).c_str(),
                 s.sampleCount - 1u - (s.capacity - 1u - capture.triggerSample));
    // The exit status is 0 in this case too, so this line is what tells the user. Like the summary
    // it goes to standard error and stays out of a CSV on standard output.
    if (!capture.triggerMet)
        std::fprintf(stderr, "tavrin-cli capture: no trigger within %g s; captured anyway (auto mode)\n",
                     args.timeoutS);
    return WriteCsv(args, capture);
}

// Constructed during static initialization, so no other code has to name RunCapture. Nothing here
// is visible outside the file, so a linker could leave it out if it were taken from a static
// library.
const CliCommandRegistrar kCapture({"capture", "a triggered capture by the firmware's own recorder", &RunCapture});

}  // namespace
