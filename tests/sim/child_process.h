// Runs the real programs for the end-to-end tests.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // 128 + signal when killed
    std::string out;
    std::string err;
};

// Runs argv to completion (killed after timeoutMs) and captures its output.
ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs = 10000);

// A tavrin-sim running for the length of a test. Its standard input is a
// pipe, and it runs with --until-stdin-eof, so it ends when the test does,
// even when the test crashes.
class SimProcess {
public:
    // Starts the simulator with the given options on elfPath and waits for
    // the slave path on its first line. Its standard error goes to errFd.
    SimProcess(const std::vector<std::string>& options, const std::string& elfPath, int errFd = 2);
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Port() const { return port_; }  // empty when it did not start
    pid_t Pid() const { return pid_; }

    // Sends sig and waits for the exit; returns the exit code (128 + signal
    // when killed by it).
    int Terminate(int sig);

private:
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    std::string port_;
};

std::string SimPath();
std::string CliPath();
std::string DemoElfPath();
