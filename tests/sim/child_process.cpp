/*
 * Starts child programs with posix_spawn and talks to them through pipes. RunProcess collects both
 * outputs until they close or the time limit passes, then reaps the child. SimProcess keeps its
 * child for the object's lifetime: it takes the port's path from the first output line and holds
 * the write end of the child's stdin, whose closing tells the child to end. Both close the child's
 * ends of the pipes right after the spawn, because end of file appears only when no copy of the
 * other end is left.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace {

// The pointers lead into args' own strings, so args must stay alive and unchanged until the spawn
// is done. The closing null marks the end of the list.
std::vector<char*> Argv(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// A child killed by SIGKILL, signal 9, gives 137, as a shell would report it.
int ExitCodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Spawns argv with the given descriptors as its stdin, stdout and stderr.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps these three while
    // the O_CLOEXEC originals close.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    std::vector<char*> argv = Argv(args);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs)
{
    ProcessResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = Spawn(argv, devNull, outPipe[1], errPipe[1]);
    close(devNull);
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // One deadline covers the whole run, so a child that keeps writing cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // poll skips a negative descriptor, which is how a finished stream drops out. A
            // hang-up sets revents without being asked for, and the read then returns 0.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Only a timeout or a failed poll leaves something to close here.
    for (pollfd& f : fds) {
        if (f.fd >= 0)
            close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = ExitCodeOf(status);
    return result;
}

SimProcess::SimProcess(const std::vector<std::string>& options, const std::string& elfPath, int errFd)
{
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> argv = {SimPath(), "--until-stdin-eof"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(elfPath);
    pid_ = Spawn(argv, inPipe[0], outPipe[1], errFd);
    close(inPipe[0]);
    close(outPipe[1]);
    stdinFd_ = inPipe[1];
    stdoutFd_ = outPipe[0];
    if (pid_ < 0)
        return;
    // The first line is the slave's path.
    std::string line;
    pollfd fd = {stdoutFd_, POLLIN, 0};
    // The 5 seconds bound each wait for more output, not the whole line.
    while (line.find('\n') == std::string::npos && poll(&fd, 1, 5000) > 0) {
        char buffer[256];
        const ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        line.append(buffer, static_cast<size_t>(n));
    }
    // Without a complete line port_ stays empty, which callers take as a failed start.
    if (line.find('\n') != std::string::npos)
        port_ = line.substr(0, line.find('\n'));
}

int SimProcess::Terminate(int sig)
{
    if (pid_ < 0)
        return -1;
    kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as reaped, so the destructor does not wait for it again and a second
    // Terminate returns -1.
    pid_ = -1;
    return ExitCodeOf(status);
}

SimProcess::~SimProcess()
{
    if (stdinFd_ >= 0)
        close(stdinFd_);  // --until-stdin-eof: the simulator ends by itself
    if (pid_ >= 0) {
        int status = 0;
        bool reaped = false;
        // Allows 200 waits of 10 ms, about 2 seconds, before the child is killed.
        for (int i = 0; i < 200 && !reaped; ++i) {
            reaped = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!reaped)
                usleep(10000);
        }
        if (!reaped) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    // Closed last, since a child still writing to a pipe without a reader would get SIGPIPE.
    if (stdoutFd_ >= 0)
        close(stdoutFd_);
}

std::string SimPath() { return std::string(TAVRIN_BINARY_DIR) + "/sim/tavrin-sim"; }
std::string CliPath() { return std::string(TAVRIN_BINARY_DIR) + "/cli/tavrin-cli"; }
std::string DemoElfPath() { return std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf"; }
