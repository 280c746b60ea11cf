// Runs a piece of a test in a child process as a normal user: the test's
// own user when that is not root, else "nobody". Root passes permission
// checks that a normal user meets (the exclusive-open flag of a terminal
// among them), so a test of what users see must not run its opens as root.
#pragma once

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

struct UnprivilegedUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string whyNot;  // non-empty when no such user can be had
};

inline UnprivilegedUser FindUnprivilegedUser()
{
    UnprivilegedUser user;
    if (geteuid() != 0) {
        user.uid = geteuid();
        user.gid = getegid();
        return user;
    }
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) {
        user.whyNot = "running as root and there is no user \"nobody\" to run the opens as";
        return user;
    }
    user.uid = nobody->pw_uid;
    user.gid = nobody->pw_gid;
    return user;
}

// Lets the user open the device at path (a pseudo-terminal that root made
// is not theirs). Nothing to do when the test is not root.
inline bool LetUserOpen(const std::string& path)
{
    return geteuid() != 0 || chmod(path.c_str(), 0666) == 0;
}

// Exit status of a child that could not become the user.
constexpr int kCannotDropPrivileges = 125;

// Forks; the child becomes the user, runs body and exits with its result
// (0..124). Returns the child's exit status, 128 + signal when it was
// killed, or -1 when it had not ended within timeout (it is then killed).
template <class Body>
int RunAsUser(const UnprivilegedUser& user, Body body,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0))
            _exit(kCannotDropPrivileges);
        _exit(body());
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Forks a child that becomes the user and runs hold(), which opens what the
// child is to hold and returns 0 when it has it; the child then waits to be
// killed. Returns the child's pid once hold() has returned 0, else -1 (the
// child has then ended).
template <class Hold>
pid_t StartHolderAsUser(const UnprivilegedUser& user, Hold hold,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child < 0) {
        close(ready[0]);
        close(ready[1]);
        return -1;
    }
    if (child == 0) {
        close(ready[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0))
            _exit(kCannotDropPrivileges);
        if (hold() != 0)
            _exit(1);
        const char held = 1;
        if (write(ready[1], &held, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    close(ready[1]);
    pollfd wait{ready[0], POLLIN, 0};
    char held = 0;
    const bool got = poll(&wait, 1, static_cast<int>(timeout.count())) == 1 && read(ready[0], &held, 1) == 1;
    close(ready[0]);
    if (!got) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

// What a crash or `kill -9` does: no clean-up code of the child runs.
inline void KillAndReap(pid_t child)
{
    if (child <= 0)
        return;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}
