// tavrin-cli write: changes one target variable. Checks everything it can
// before anything is sent, writes through the connection, and reads the
// bytes back to show what the target now holds.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "debuginfo/debug_info.h"
#include "debuginfo/value_format.h"
#include "debuginfo/value_parse.h"
#include "elf/elf_image.h"
#include "elf/elf_segments.h"
#include "elf/output_escape.h"
#include "elf/symbol_rows.h"
#include "link/connection.h"
#include "link/write_policy.h"
#include "link/write_transaction.h"
#include "link_options.h"
#include "link_wait.h"

namespace {

// Changes one value in target memory and shows what the target holds afterwards. RunWrite lets the
// Resolver load the ELF files and turn the text into a WriteTarget, then checks the value against
// its type, all before the port is opened. WriteSession then does the traffic: a read first for a
// bitfield, the write with its read-back, and a 1-byte probe when the write stays unanswered.
// Steps that may end the command return -1 to go on or an exit status, and Fail prints the message
// that goes with a status. The WriteTarget points into debug information owned by the Resolver,
// which therefore has to outlive it.
enum WriteExit {
    WRITE_OK = 0,
    WRITE_BAD_ARGUMENTS = 1,
    WRITE_PORT_FAILED = 2,
    WRITE_NO_ANSWER = 3,
    WRITE_REFUSED = 4,
    WRITE_NOT_KEPT = 5,
};

// The statuses at the end repeat WriteExit and have to change with it.
const char HELP[] =
    "Usage: tavrin-cli write --port PATH [OPTIONS] TARGET VALUE\n"
    "Writes VALUE to TARGET on the target, reads it back and prints what the target\n"
    "now holds, as TARGET = VALUE.\n"
    "\n"
    "TARGET is a symbol name (the first symbol of that exact name, in the order of\n"
    "the symbol list, from the --elf files), a variable path (motor.rpm, table[3],\n"
    "unit.c::s_count) resolved through their debug information, or ADDRESS:SIZE with\n"
    "a 0x-hex address and a decimal size of 1 to 504.\n"
    "\n"
    "VALUE is read as the target's type says: integers in decimal or 0x-hex, checked\n"
    "against the type's range; floats as C writes them; enumerator names; true or\n"
    "false; characters as 'A'. For a target without a type, or a struct or array,\n"
    "VALUE is exactly 2 x SIZE hex digits, two per byte in memory order: on a\n"
    "little-endian target the 16-bit value 0x1234 is 3412.\n"
    "\n"
    "A bitfield is written by reading its bytes, changing its bits and writing the\n"
    "bytes back: a change the firmware makes to the same bytes in between is lost.\n"
    "\n"
    "Nothing is sent for a value that does not fit, a const variable, a target that\n"
    "the --elf files place in read-only memory (code or constants in flash), or a\n"
    "range that covers a struct's padding.\n"
    "\n"
    "Options:\n"
    LINK_OPTIONS_HELP
    "  --elf FILE             symbols and debug information; may be given several\n"
    "                         times\n"
    "\n"
    "  --no-verify            a read-back that differs from the value written is\n"
    "                         not an error (for variables the firmware itself moves)\n"
    "\n"
    "When the write gets no answer, a 1-byte read tells a target that does not\n"
    "accept writes from one that is not answering at all. A write answered after\n"
    "its timeout is judged by the answer that came.\n"
    "\n"
    "Exit status: 0 written and read back, 1 bad arguments, an unknown target or a\n"
    "value refused before sending, 2 when the port cannot be opened (or is lost),\n"
    "3 when the target did not answer (or answered with something that is not a\n"
    "valid reply), 4 when the target refused the write, 5 when the read-back shows\n"
    "that the target did not keep the value (unless --no-verify).\n";

// Gives back the status it was passed, so each refusal is a single return statement.
int Fail(int status, const std::string& message)
{
    return ReportFailure("write", status, message);
}

// Returns -1 to go on, otherwise the exit status.
int ParseWriteArguments(int argc, char** argv, LinkArguments* args, bool* verify)
{
    // No positional hook is set, so TARGET and VALUE arrive in args->positional, where they are
    // counted below.
    CommandOptions own;
    own.flag = [verify](const char* flag) {
        if (std::strcmp(flag, "--no-verify") != 0)
            return false;
        *verify = false;
        return true;
    };
    const int status = ParseLinkArguments(argc, argv, "write", HELP, own, args);
    if (status >= 0)
        return status;
    if (args->positional.size() != 2)
        return Fail(WRITE_BAD_ARGUMENTS, "expected a TARGET and a VALUE");
    return -1;
}

// One --elf file: its mapping (the debug information reads it in place) and
// where it keeps code and constants (read-only) and variables (writable).
struct LoadedFile {
    ElfImage elf;
    DebugInfo info;
    // Covers the addresses from start up to, but not including, start + size.
    struct Segment {
        uint32_t start;
        uint32_t size;
        bool writable;
    };
    std::vector<Segment> segments;

    // Ends the mapping that info reads in place, so nothing may use info, or a WriteTarget
    // pointing to it, after this.
    ~LoadedFile() { CloseElfFile(&elf); }
};

// Callback for ForEachLoadSegment; file is the LoadedFile handed over as a plain pointer.
void CollectSegment(const ElfLoadSegment& s, void* file)
{
    // Uses the size in memory and not the size in the file, so zero-initialised variables, which
    // take no room in the file, are covered too. Empty segments are left out.
    if (s.memSize != 0)
        static_cast<LoadedFile*>(file)->segments.push_back(
            {s.vaddr, s.memSize, (s.flags & ELF_SEGMENT_WRITABLE) != 0});
}

// What is to be written and where. For ADDRESS:SIZE only name, address and size are filled in:
// symbol stays false and info null, and the value is then read as raw hex digits.
struct WriteTarget {
    std::string name;  // as typed
    uint32_t address = 0;
    uint32_t size = 0;
    // True for a name or variable path. It makes messages show the name and exempts the target
    // from the padding check, which is for raw ranges.
    bool symbol = false;
    // Not owned: it belongs to a LoadedFile of the Resolver.
    const DebugInfo* info = nullptr;  // set when the target has a type
    VariablePath path;

    // "motor.rpm at 0x20000030 (2 bytes)" or "0x20000030 (2 bytes)".
    std::string Described() const
    {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X (%u byte%s)", address, size, size == 1 ? "" : "s");
        return symbol ? Escaped(name.c_str()) + " at " + text : std::string(text);
    }
    bool Typed() const { return info != nullptr; }
    // A bitSize other than zero is what marks a bitfield throughout this command.
    BitRange Bits() const { return {path.bitOffset, path.bitSize}; }
};

// Load comes first and Resolve after it, since Resolve looks only at the files loaded so far.
class Resolver {
public:
    // Returns -1 to go on, otherwise the exit status.
    int Load(const std::vector<const char*>& files)
    {
        for (const char* path : files) {
            ElfLoadResult result = ElfLoadResult::Loaded;
            // Each file is read for two purposes: here its symbols are added to the common rows,
            // and below it is mapped for its debug information and segments.
            if (LoadElfSymbols(rows_, path, &result) != 0)
                return Fail(WRITE_BAD_ARGUMENTS, Escaped(path) + ": " + ElfLoadResultText(result));
            auto file = std::make_unique<LoadedFile>();
            if (OpenElfFile(&file->elf, path) != 0)
                return Fail(WRITE_BAD_ARGUMENTS, Escaped(path) + ": cannot open");
            // Set before Load, so that problems met while loading are printed as well. path points
            // into the command line and stays valid as long as the sink.
            file->info.SetWarningSink([path](const DebugWarning& w) {
                std::fprintf(stderr, "tavrin-cli write: %s: %s%s0x%llX: %s\n", Escaped(path).c_str(),
                             w.section.c_str(), w.section.empty() ? "" : " at ",
                             static_cast<unsigned long long>(w.offset), Escaped(w.reason.c_str()).c_str());
            });
            // The result does not decide anything: a file without usable debug information still
            // serves with its symbols and segments.
            file->info.Load(file->elf.base, file->elf.fileSize);
            ForEachLoadSegment(&file->elf, &CollectSegment, file.get());
            files_.push_back(std::move(file));
        }
        return -1;
    }

    // Returns -1 to go on, otherwise the exit status.
    int Resolve(const std::string& text, WriteTarget* t) const
    {
        ReadTarget raw;
        std::string bad;
        // The address form is tried first, and only text that is not of that form is looked up as
        // a name. Text that has the form but a wrong address or size ends here with its own
        // message.
        const AddressForm form = ParseAddressTarget(text, &raw, &bad);
        if (form == AddressForm::Bad)
            return Fail(WRITE_BAD_ARGUMENTS, bad);
        // "0x20000030:2" gives address 0x20000030 and size 2 without a type, so its VALUE has to
        // be four hex digits.
        if (form == AddressForm::Parsed) {
            t->name = raw.name;
            t->address = raw.address;
            t->size = raw.size;
            return CheckRange(*t);
        }
        t->name = text;
        t->symbol = true;
        // Symbols of all files go in together, then the debug information file by file in the
        // order of the --elf options.
        TargetResolver resolver;
        resolver.SetSymbols(SymbolLookupOf(rows_));
        for (const auto& f : files_)
            resolver.AddDebugInfo(&f->info);
        ResolvedTarget found;
        TargetResolver::Failure failure = TargetResolver::Failure::None;
        std::string why;
        if (resolver.Resolve(text, &found, &failure, &why) != 0)
            return Fail(WRITE_BAD_ARGUMENTS, files_.empty()
                                                 ? "not ADDRESS:SIZE and no --elf file given: " + Escaped(text.c_str())
                                                 : "unknown target " + Escaped(text.c_str()) + ": " +
                                                       Escaped(why.c_str()));
        t->address = found.address;
        t->size = found.size;
        t->info = found.info;
        t->path = found.path;
        // Tested on the type and apart from the segments, because a const variable may well lie in
        // writable memory.
        if (t->Typed() && IsConstType(t->info->Types(), t->path.type))
            return Fail(WRITE_BAD_ARGUMENTS, t->Described() + " is const (" +
                                                 Escaped(TypeName(t->info->Types(), t->path.type).c_str()) +
                                                 "); nothing was sent");
        return CheckRange(*t);
    }

private:
    // Applies to raw ranges and named targets alike, except for the padding check. A range that
    // lies in no loaded segment is not refused by the segment test.
    int CheckRange(const WriteTarget& t) const
    {
        if (const char* refused = CheckWrite(t.address, t.size))
            return Fail(WRITE_BAD_ARGUMENTS, t.Described() + ": " + refused);
        // 64 bits, because a range may end at the top of the address space: 0xFFFFFFFC plus 4 is
        // 0x100000000, which would wrap to 0 in 32 bits and defeat the comparisons below.
        const uint64_t end = uint64_t{t.address} + t.size;
        for (const auto& f : files_) {
            for (const LoadedFile::Segment& s : f->segments) {
                // True as soon as one byte overlaps. With a read-only segment at 0x08000000 of
                // 0x1000 bytes, 4 bytes at 0x08000FFE are refused, while a range starting at
                // 0x08001000 does not touch it.
                if (!s.writable && t.address < uint64_t{s.start} + s.size && s.start < end)
                    return Fail(WRITE_BAD_ARGUMENTS, t.Described() +
                                                         " lies in read-only memory (code or constants in flash); "
                                                         "nothing was sent");
            }
            // A raw range inside a variable must not cover its padding: those
            // bytes belong to no member, and the compiler may use them.
            if (t.symbol)
                continue;
            for (const DebugVariable& v : f->info.Variables()) {
                // Passes over variables that do not contain the whole range. For a variable at
                // 0x20000030 of 8 bytes, the range 0x20000034:2 ends at 0x20000036, within
                // 0x20000038, so it is checked at offset 4.
                if (t.address < v.address || end > uint64_t{v.address} + v.size)
                    continue;
                f->info.CompleteType(v.type);  // members are read on first use
                if (TouchesPadding(f->info.Types(), v.type, t.address - v.address, t.size))
                    return Fail(WRITE_BAD_ARGUMENTS,
                                t.Described() + " covers padding of " + Escaped(v.name.c_str()) +
                                    "; nothing was sent");
            }
        }
        return -1;
    }

    SymbolRows rows_;
    // Held by pointer so that a LoadedFile keeps its address when the vector grows;
    // WriteTarget::info points into one.
    std::vector<std::unique_ptr<LoadedFile>> files_;
};

// Turns the asynchronous read into a blocking one. An empty result means that the wait ended
// without an answer being delivered, which the callers treat as an interruption.
std::optional<LinkResult> Read(Connection& link, uint32_t address, uint32_t size, uint32_t timeoutMs)
{
    return AwaitOne<LinkResult>(link, [&](auto done) { return link.SubmitRead(address, size, timeoutMs, done); });
}

// Two digits per byte in memory order, the same form a raw VALUE is typed in: the bytes 0x34 0x12
// give "3412".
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

// Shows the value in the form it was given in, so a struct written as hex digits comes back as hex
// digits. typedValue may be true only for a target with a type, since info is used without a test.
std::string ValueText(const WriteTarget& t, const std::vector<uint8_t>& bytes, bool typedValue)
{
    if (!typedValue)
        return HexText(bytes);
    return FormatValue(bytes.data(), bytes.size(), t.info->Types(), t.path.type, t.path.bigEndian, ValueFormat::Typed,
                       t.Bits());
}

// The exit status for a read that did not come back well.
int ReadFailure(const Connection& link, const LinkResult& r, const std::string& what)
{
    // A port that is gone gives status 2; any other failed read counts as no answer, status 3.
    if (r.status == LinkStatus::Lost || r.status == LinkStatus::PortClosed)
        return Fail(WRITE_PORT_FAILED, PortFailureText(link.Port()));
    return Fail(WRITE_NO_ANSWER, what + ": " + LinkStatusText(r.status));
}

// Keeps references to the connection and the target, so both must outlive the session. One session
// is good for one write.
class WriteSession {
public:
    WriteSession(Connection& link, const WriteTarget& target, uint32_t timeoutMs, bool verify)
        : link_(link), t_(target), timeoutMs_(timeoutMs), verify_(verify)
    {
    }

    // Writes bytes (for a bitfield: after reading the bytes around it and
    // putting text's value into them), reads back and prints. Returns the
    // exit status.
    int Run(std::vector<uint8_t> bytes, const char* text, bool typedValue)
    {
        // The bytes passed in had only shown that the value fits, and their other bits are zero.
        // They are replaced by what the target holds now, so that writing a 3-bit field in one
        // byte puts the other 5 bits back as just read.
        if (t_.path.bitSize) {
            const std::optional<LinkResult> current = Read(link_, t_.address, t_.size, timeoutMs_);
            // 128 plus the signal number is the shell's convention for a command ended by a
            // signal, 130 for SIGINT.
            if (!current)
                return 128 + SIGINT;
            if (current->status != LinkStatus::Ok)
                return ReadFailure(link_, *current, "reading the bytes around the bitfield");
            bytes = current->bytes;
            std::string error;
            // Parses the same text a second time, now over the live bytes, where it changes just
            // the bits that Bits() names.
            if (ParseValue(text, t_.info->Types(), t_.path.type, t_.path.bigEndian, t_.Bits(), bytes.data(),
                           bytes.size(), &error) != 0)
                return Fail(WRITE_BAD_ARGUMENTS, t_.Described() + ": " + Escaped(error.c_str()));
        }
        const std::optional<WriteResult> w = AwaitOne<WriteResult>(link_, [&](auto done) {
            return SubmitWrite(link_, t_.address, bytes.data(), t_.size, timeoutMs_, done, true);
        });
        // No result has two causes that need different statuses: the user stopped the command, or
        // the connection ended underneath it.
        if (!w)
            return StopRequested() ? 128 + SIGINT : Fail(WRITE_PORT_FAILED, PortFailureText(link_.Port()));
        const WriteVerdict verdict = JudgeWrite(*w, bytes, t_.path.bigEndian, t_.path.bitOffset, t_.path.bitSize);
        // There is no default, so a compiler that warns about unhandled enumerators points here
        // when a verdict is added.
        switch (verdict) {
        // These two have a read-back worth printing and go on below the switch; the other verdicts
        // return from here.
        case WriteVerdict::Written:
        case WriteVerdict::NotKept:
            break;
        case WriteVerdict::ReadBackFailed:
            return ReadFailure(link_, w->readBack, "written, but the read-back failed");
        // Differs from a write without an answer: the write itself never left, so the message can
        // say for certain that nothing was written.
        case WriteVerdict::Unsent:
            return Fail(WRITE_NO_ANSWER, "no reply to the reads that must go before the write: the target is "
                                         "not answering; nothing was written");
        case WriteVerdict::NeedsProbe:
            return Probe();
        case WriteVerdict::PortGone:
            return Fail(WRITE_PORT_FAILED, PortFailureText(link_.Port()));
        case WriteVerdict::WrongLength:
            return Fail(WRITE_NO_ANSWER, t_.Described() + ": " + WriteReplyText(WriteReply::WrongLength));
        // A reply came but cannot be believed either way, hence status 3 and not 4, which is kept
        // for a clear refusal.
        case WriteVerdict::BadChecksum:
            return Fail(WRITE_NO_ANSWER, t_.Described() + ": the write-memory reply has a wrong checksum; "
                                                          "whether it was written is unknown");
        case WriteVerdict::Refused:
            return Fail(WRITE_REFUSED, t_.Described() + ": " + WriteReplyText(w->reply));
        case WriteVerdict::OtherReply:
            return Fail(WRITE_NO_ANSWER, t_.Described() + ": " + WriteReplyText(w->reply));
        }

        const LinkResult& now = w->readBack;
        const std::string held = ValueText(t_, now.bytes, typedValue);
        // Printed even when the value was not kept, so standard output shows what the target holds
        // and the complaint goes to standard error.
        std::printf("%s = %s\n", Escaped(t_.name.c_str()).c_str(), held.c_str());
        // A bitfield is judged by its own bits: the firmware may move its
        // neighbours at any time.
        if (verdict == WriteVerdict::NotKept && verify_)
            return Fail(WRITE_NOT_KEPT, t_.Described() + ": the target did not keep the value (reads " + held + ")");
        // Reached only with --no-verify: the difference is mentioned, but the status stays 0.
        if (verdict == WriteVerdict::NotKept)
            std::fprintf(stderr,
                         "tavrin-cli write: the target now holds %s, not the bytes written (%s); its firmware may "
                         "have changed them since\n",
                         HexText(now.bytes).c_str(), HexText(bytes).c_str());
        return WRITE_OK;
    }

private:
    // A target that does not know the command ignores it: a 1-byte read
    // tells that from a target that answers nothing at all.
    int Probe()
    {
        // Reads at the address of the write, and one byte is enough because only the fact of an
        // answer matters, not the value.
        const std::optional<LinkResult> probe = Read(link_, t_.address, 1, timeoutMs_);
        if (!probe)
            return 128 + SIGINT;
        switch (JudgeProbe(*probe)) {
        case ProbeVerdict::PortGone:
            return Fail(WRITE_PORT_FAILED, PortFailureText(link_.Port()));
        case ProbeVerdict::DoesNotAcceptWrites:
            return Fail(WRITE_NO_ANSWER, "no reply to the write within " + std::to_string(timeoutMs_) +
                                             " ms, but reads are answered: the target does not accept writes");
        case ProbeVerdict::NotAnswering:
            break;
        }
        return Fail(WRITE_NO_ANSWER, "no reply to the write, nor to a read: the target is not answering");
    }

    Connection& link_;
    const WriteTarget& t_;
    uint32_t timeoutMs_;
    bool verify_;
};

int RunWrite(int argc, char** argv)
{
    LinkArguments args;
    bool verify = true;
    int status = ParseWriteArguments(argc, argv, &args, &verify);
    if (status >= 0)
        return status;
    // Declared before target, which keeps a pointer into it, and kept until the end of the
    // function.
    Resolver resolver;
    status = resolver.Load(args.elfFiles);
    if (status >= 0)
        return status;
    WriteTarget target;
    status = resolver.Resolve(args.positional[0], &target);
    if (status >= 0)
        return status;

    // The value is checked before the port is even opened. A bitfield's
    // value goes into the bytes read from the target later; here it only
    // has to fit.
    const char* text = args.positional[1];
    // Starts as zeros and has the size of the target, which both parsers below and the write rely
    // on.
    std::vector<uint8_t> bytes(target.size);
    bool typedValue = false;
    if (target.Typed()) {
        std::string error, probe;
        std::vector<uint8_t> scratch(target.size);
        // When the text does not parse, "0" is tried to learn whether the type takes text at all.
        // For an int16_t, 40000 fails but "0" works, so the first error is reported. For a 4-byte
        // struct both fail, and "01020304" goes on to the hex parser. A bitfield needs no such
        // trial. The trial writes to scratch, so bytes stays untouched by it.
        if (ParseValue(text, target.info->Types(), target.path.type, target.path.bigEndian, target.Bits(),
                       bytes.data(), bytes.size(), &error) == 0)
            typedValue = true;
        else if (target.path.bitSize || ParseValue("0", target.info->Types(), target.path.type, false, {},
                                                   scratch.data(), scratch.size(), &probe) == 0)
            // A type with a text form of its own: the text does not fit it.
            // Structs and arrays have none and take hex digits below.
            return Fail(WRITE_BAD_ARGUMENTS, target.Described() + ": " + Escaped(error.c_str()));
    }
    // Reached by targets without a type and by structs and arrays. The number of digits has to
    // match the size exactly.
    if (!typedValue) {
        const char* error = nullptr;
        if (ParseRawWriteValue(text, static_cast<int>(target.size), bytes.data(), &error) != 0)
            return Fail(WRITE_BAD_ARGUMENTS, std::string(error) + " for " + target.Described() + ": " + Escaped(text));
    }

    Connection link;
    SetBarrierFromElf(link, args.elfFiles);
    if (link.Open(args.port, args.line) != 0)
        return Fail(WRITE_PORT_FAILED, PortFailureText(link.Port()));
    // From here on Ctrl+C ends a wait instead of killing the process, so the port is closed in
    // order. Nothing has been sent before this point.
    CatchStopSignals();

    WriteSession session(link, target, args.timeoutMs, verify);
    // text goes along with the bytes because a bitfield has to be parsed again once its
    // surrounding bytes are known.
    const int result = session.Run(std::move(bytes), text, typedValue);
    std::fflush(stdout);
    link.Close();
    return result;
}

// Registers the command before main runs; RunWrite is not visible outside this file and is called
// through this entry.
const CliCommandRegistrar kWrite({"write", "change target memory: a variable, symbol or ADDRESS:SIZE", &RunWrite});

}  // namespace
