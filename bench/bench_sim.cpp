/*
 * Starts child programs with chosen standard streams, and a simulator whose first output line,
 * stripped of newlines, is returned as its port; an empty string means no port was obtained.
 */
#include "bench_sim.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

pid_t SpawnProgram(const std::vector<std::string>& args, int in, int out, int err)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A negative descriptor leaves that stream as inherited from this process.
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

std::string StartFrozenSimulator(const std::vector<std::string>& options)
{
    std::string port;
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting in[1], which would hold its own stdin open;
    // the dup2 copies lose the flag.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return port;
    std::vector<std::string> args = {std::string(TAVRIN_BINARY_DIR) + "/sim/tavrin-sim", "--until-stdin-eof",
                                     "--tick-ms", "0"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf");
    const pid_t pid = SpawnProgram(args, in[0], out[1], -1);
    close(in[0]);
    // With this copy closed, fgets meets end of file instead of blocking if the simulator exits
    // without printing. in[1] stays open, as closing it would end the simulator.
    close(out[1]);
    if (pid < 0)
        return port;
    char line[256];
    FILE* f = fdopen(out[0], "r");  // kept open: the simulator writes to it until it ends
    if (f && std::fgets(line, sizeof line, f)) {
        port = line;
        while (!port.empty() && port.back() == '\n')
            port.pop_back();
    }
    return port;
}
