// tavrin-cli read: the memory watch from the command line. Opens the port as
// the Open button does, reads each target in turn through the connection and
// prints what the log would show for it, as plain text.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "link/connection.h"
#include "link/read_marks.h"
#include "link_options.h"
#include "link_wait.h"
#include "protocol/watch_text.h"
#include "read_target.h"

namespace {

// These values are promised in HELP. READ_TIMED_OUT stands for any mark, so a bad checksum ends in
// 3 just as a missing reply does. A stopped run returns 128 + SIGINT, outside this enum.
enum ReadExit { READ_OK = 0, READ_BAD_ARGUMENTS = 1, READ_PORT_FAILED = 2, READ_TIMED_OUT = 3 };

// LINK_OPTIONS_HELP is joined to its neighbours by literal concatenation, so it must expand to a
// string literal.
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
    LINK_OPTIONS_HELP
    "  --elf FILE             read symbols from FILE; may be given several times\n"
    "  --format typed|dec|hex decode each value with the debug information of the\n"
    "                         --elf files and print it after the log text: typed as\n"
    "                         its type says, dec as the decimal number it stands for\n"
    "                         (21.99, -2000), hex as its raw bits\n"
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
    return ReportFailure("read", READ_BAD_ARGUMENTS, message);
}

struct ReadArguments {
    LinkArguments link;
    std::vector<std::string> targets;
    ReadTypes types;
};

// Returns -1 to go on, otherwise the exit status.
int ParseReadArguments(int argc, char** argv, ReadArguments* args)
{
    CommandOptions own;
    // Offers ParseLinkArguments the one option that belongs to this command. NotMine hands any
    // other option back, Taken means the format was stored in args->types, and Bad comes with the
    // reason in why.
    own.option = [args](const char* option, const char* value, std::string* why) {
        if (std::strcmp(option, "--format") != 0)
            return OptionResult::NotMine;
        if (args->types.SetFormat(value) == 0)
            return OptionResult::Taken;
        *why = std::string("format must be typed, dec or hex: ") + value;
        return OptionResult::Bad;
    };
    // A status of 0 or more means the run is already decided and becomes the exit status; only a
    // negative one lets the command go on.
    const int status = ParseLinkArguments(argc, argv, "read", HELP, own, &args->link);
    if (status >= 0)
        return status;
    if (args->link.positional.empty())
        return BadArguments("no target given");
    args->targets.assign(args->link.positional.begin(), args->link.positional.end());
    return -1;
}

// Collects the runs of one target's text and hands them to stdio in one
// piece: a 508-byte value list is over five hundred runs.
class StdoutLog final : public WatchLog {
public:
    // Nothing is written here; text piles up until Flush, which leaves AppendToLine a chance to
    // alter the last line. The first argument is ignored because the output is plain text.
    void Append(uint32_t, const char* text) override { pending_ += text; }

    void Flush()
    {
        if (pending_.empty())
            return;
        std::fwrite(pending_.data(), 1, pending_.size(), stdout);
        // Noted before the clear, because it describes the text already handed to stdio, not what
        // is pending.
        endsWithBreak_ = pending_.back() == '\n';
        pending_.clear();
        // On a terminal the request line has to appear while its reply is still awaited; into a
        // pipe or file, stdio's own buffering is left to work.
        if (interactive_)
            std::fflush(stdout);
    }

    bool EndsWithBreak() const { return endsWithBreak_; }

    // Puts text at the end of the last line collected, before its break.
    void AppendToLine(const std::string& text)
    {
        // With "12\n" pending the text goes in at index 2, before the break; with "12" it goes in
        // at the end. Text that was already flushed can't be changed.
        const bool broken = !pending_.empty() && pending_.back() == '\n';
        pending_.insert(broken ? pending_.size() - 1 : pending_.size(), text);
    }

private:
    std::string pending_;
    // Starts true so that a run that printed nothing does not get an empty line at the end.
    bool endsWithBreak_ = true;
    const bool interactive_ = isatty(STDOUT_FILENO) == 1;
};

using ReadResults = PendingResults<LinkResult>;

// Queues the read of target i (if there is one) on the connection.
void SubmitTarget(Connection& link, const std::vector<ReadTarget>& targets, size_t i, uint32_t timeoutMs,
                  ReadResults& results)
{
    // Lets the loop ask for target i + 1 without a check: with 3 targets, the last pass asks for
    // index 3 and nothing is queued.
    if (i >= targets.size())
        return;
    // When the connection refuses the read, the slot is filled here with PortClosed, so that
    // Wait(i) still finds a result for this target.
    if (link.SubmitRead(targets[i].address, targets[i].size, timeoutMs, results.Filler(i)) != 0)
        results.Filler(i)(LinkResult{LinkStatus::PortClosed, {}, 0, 0});
}

void ReportMark(const ReadTarget& t, const LinkResult& r, uint32_t timeoutMs)
{
    // Tested first because status then tells how the barrier reads ended, not this target's own
    // read. A Timeout with unsent set must not be reported as a target that failed to answer.
    if (r.unsent)
        std::fprintf(stderr, "tavrin-cli read: %s: %s within %u ms to the barrier reads that go first; not sent\n",
                     t.name.c_str(), r.status == LinkStatus::Timeout ? "no reply" : LinkStatusText(r.status),
                     timeoutMs);
    else if (r.status == LinkStatus::Timeout)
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
    // One index ties everything together: targets[i], slot i of results and ValueSuffix(i, ...)
    // all mean the same target.
    std::vector<ReadTarget> targets;
    std::string why;
    if (ResolveTargets(args.link.elfFiles, args.targets, &targets, &why, &args.types) != 0)
        return BadArguments(why);
    // Every target is checked before the port is opened, so a bad size late in the list stops the
    // run before any request goes out.
    for (const ReadTarget& t : targets) {
        if (const char* refused = CheckRead(t.address, t.size))
            return BadArguments(t.name + ": " + refused);
    }

    ReadResults results(targets.size());  // outlives the connection's callbacks
    Connection link;
    SetBarrierFromElf(link, args.link.elfFiles);
    if (link.Open(args.link.port, args.link.line) != 0) {
        std::fprintf(stderr, "tavrin-cli read: %s\n", PortFailureText(link.Port()).c_str());
        return READ_PORT_FAILED;
    }
    CatchStopSignals();

    StdoutLog log;
    int result = READ_OK;
    // The first read is queued ahead of the loop and each pass queues the one after its own. At
    // most two are therefore outstanding: the one waited for and its successor.
    SubmitTarget(link, targets, 0, args.link.timeoutMs, results);
    for (size_t i = 0; i < targets.size(); ++i) {
        const ReadTarget& t = targets[i];
        LogRequestLine(log, t.name.c_str(), static_cast<int32_t>(t.size), t.address);
        log.Flush();
        // The next read waits in the connection's queue, which sends it the
        // moment this one is answered, without a turn of this thread. Its
        // timeout starts when it goes on the line.
        SubmitTarget(link, targets, i + 1, args.link.timeoutMs, results);
        const std::optional<LinkResult> r = results.Wait(i);
        // An empty result means the wait was stopped, not that the read failed; failed reads come
        // back as a LinkResult with a status.
        if (!r) {
            link.Close();  // completes the reads before their results go
            result = 128 + SIGINT;
            break;
        }
        const bool good = ShowReadResult(log, *r, t.size);
        // Has to sit between ShowReadResult, which collects the line, and Flush, which sends it
        // off. Values that got a mark are not decoded.
        if (good && args.types.Decodes())
            log.AppendToLine(args.types.ValueSuffix(i, r->bytes.data(), static_cast<int32_t>(r->bytes.size())));
        log.Flush();
        // A lost port ends the run, since the remaining targets can't be read either. Its status 2
        // replaces a 3 left by an earlier mark.
        if (r->status == LinkStatus::Lost) {
            std::fflush(stdout);
            std::fprintf(stderr, "tavrin-cli read: %s\n", PortFailureText(link.Port()).c_str());
            result = READ_PORT_FAILED;
            break;
        }
        if (!good) {
            // Pushes the marked line out before the message on stderr, so the two keep their order
            // when both go to the same place.
            std::fflush(stdout);
            ReportMark(t, *r, args.link.timeoutMs);
            // A mark does not stop the loop. Later good replies leave result alone, so one mark
            // among many targets still gives 3.
            result = READ_TIMED_OUT;
        }
    }
    log.Flush();
    // A run that stops during a wait may leave a request line without its break; this closes it so
    // that whatever follows starts on a new line.
    if (!log.EndsWithBreak())
        std::fputc('\n', stdout);
    std::fflush(stdout);
    link.Close();
    return result;
}

// Nothing here calls RunRead directly; this object passes its address on together with the
// command's name and summary.
const CliCommandRegistrar kRead({"read", "read target memory: symbols or ADDRESS:SIZE", &RunRead});

}  // namespace
