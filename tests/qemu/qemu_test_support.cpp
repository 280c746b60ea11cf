/*
 * Gives the tests their expected values and the means to compare them with what a running board
 * reports. Expected bytes come from the ELF file's own program headers, while symbol names are
 * resolved through the separate symbol loader. Printed output goes the other way: the head of a
 * request line is rebuilt from a symbol, found in the text, and the value after it is turned back
 * into bytes in memory order. Child programs are started with one pipe for both output streams,
 * read under a deadline, then reaped; the caller closes the pipe's read end.
 */
#include "qemu_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "../sim/child_process.h"
#include "elf/symbol_rows.h"
#include "qemu_board.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ElfImage32::ElfImage32(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An ELF32 header is 52 bytes; a missing or shorter file leaves no segments, so any later byte
    // lookup fails the test.
    if (file_.size() < 52)
        return;
    const uint32_t phoff = U32(28), phentsize = U16(42), phnum = U16(44);
    for (uint32_t i = 0; i < phnum; ++i) {
        const uint32_t h = phoff + i * phentsize;
        // The 24 bytes checked reach to the end of the memory size, the last field read here.
        if (h + 24 <= file_.size() && U32(h) == 1)  // PT_LOAD
            segments_.push_back({U32(h + 4), U32(h + 8), U32(h + 16), U32(h + 20)});
    }
}

Bytes ElfImage32::At(uint32_t address, uint32_t size) const
{
    Bytes out;
    for (uint32_t i = 0; i < size; ++i)
        out.push_back(ByteAt(address + i));
    return out;
}

uint8_t ElfImage32::ByteAt(uint32_t a) const
{
    for (const Segment& s : segments_) {
        // The lower bound is tested first because the subtraction is unsigned and would wrap. With
        // vaddr 0x100, filesz 4 and memsz 8, address 0x103 comes from the file, 0x104 reads as
        // zero and 0x108 is outside.
        if (a >= s.vaddr && a - s.vaddr < s.memsz)
            return a - s.vaddr < s.filesz ? static_cast<uint8_t>(file_.at(s.offset + a - s.vaddr)) : 0;
    }
    ADD_FAILURE() << "address outside the board ELF's image: " << a;
    return 0;
}

uint32_t ElfImage32::U16(uint32_t at) const
{
    // Without the casts, a char of 0x80 or more could be sign-extended and spoil the upper bits.
    return static_cast<uint8_t>(file_.at(at)) | static_cast<uint8_t>(file_.at(at + 1)) << 8;
}

uint32_t ElfImage32::U32(uint32_t at) const { return U16(at) | U16(at + 2) << 16; }

Symbol Lookup(const std::string& name)
{
    SymbolRows rows;
    ElfLoadResult result;
    EXPECT_EQ(LoadElfSymbols(rows, BoardElfPath().c_str(), &result), 0);
    for (int i = 0; i < rows.Count(); ++i) {
        if (name == rows.Name(i))
            return {name, rows.Address(i), rows.Size(i)};
    }
    ADD_FAILURE() << "no symbol " << name;
    return {name, 0, 0};
}

std::string AddressTarget(uint32_t address, uint32_t size)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%X:%u", address, size);
    return text;
}

// The bytes that tavrin-cli read showed for the request line that starts
// with head ("name(size) = 0xADDRESS"): a single value (1, 2 or 4 bytes,
// shown as a little-endian number) or a value list. Fails the test when the
// line or its value is missing or malformed.
Bytes ShownBytes(const std::string& out, const std::string& head, uint32_t size)
{
    const size_t line = out.find(head);
    if (line == std::string::npos) {
        ADD_FAILURE() << "no line " << head << " in:\n" << out;
        return {};
    }
    size_t at = line + head.size();
    Bytes bytes;
    // Two digits per byte are taken, then split lowest byte first: 0xC0DEFEED with size 4 becomes
    // ED FE DE C0.
    if (out.compare(at, 5, ",= 0x") == 0 && (size == 1 || size == 2 || size == 4)) {
        const unsigned long value = std::stoul(out.substr(at + 5, size * 2), nullptr, 16);
        for (uint32_t i = 0; i < size; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return bytes;
    }
    if (out.compare(at, 13, ",Value List:\n") != 0) {
        ADD_FAILURE() << "no value after " << head << " in:\n" << out;
        return {};
    }
    at += 13;
    // Each byte takes three characters, two digits and a space, and line breaks between them are
    // skipped. Stopping at size keeps the text after the list from being parsed.
    while (bytes.size() < size && at + 3 <= out.size()) {
        if (out[at] == '\n') {
            ++at;
            continue;
        }
        if (out[at + 2] != ' ') {
            ADD_FAILURE() << "malformed value list after " << head;
            return bytes;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(out.substr(at, 2), nullptr, 16)));
        at += 3;
    }
    EXPECT_EQ(bytes.size(), size) << head;
    return bytes;
}

std::string HeadOf(const std::string& name, uint32_t size, uint32_t address)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s(%u) = 0x%08X", name.c_str(), size, address);
    return text;
}

Bytes ShownBytes(const std::string& out, const Symbol& s) { return ShownBytes(out, HeadOf(s.name, s.size, s.address), s.size); }

uint32_t Number(const Bytes& bytes)
{
    uint32_t value = 0;
    // Starts at the last, most significant byte; no bytes give 0, and beyond four only the lowest
    // four remain.
    for (size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

std::vector<std::string> ReadCommand(const std::string& port, const std::vector<std::string>& targets,
                                     const std::vector<std::string>& extra)
{
    std::vector<std::string> argv = {CliPath(), "read", "--port", port, "--elf", BoardElfPath()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), targets.begin(), targets.end());
    return argv;
}

RunningChild StartChild(const std::vector<std::string>& args)
{
    RunningChild child;
    int pipeFds[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 stay
    // open there.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return child;
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    // There is no PATH search, hence the need for a path in args[0].
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Were the parent to keep this write end, reading would never see the end of the output after
    // the child exits.
    close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

static size_t Occurrences(const std::string& haystack, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

bool ReadUntil(int fd, const std::string& text, size_t count, int timeoutMs, std::string* output)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Text already in *output counts too, and rescanning the whole finds a match split between two
    // reads.
    while (Occurrences(*output, text) < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        output->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

int WaitExit(pid_t pid, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // Collects the killed child so that no zombie remains.
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10 * 1000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
