#include "pty_link.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

std::string SystemReason(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Whether any open file holds an flock on the file whose device and inode
// are given. /proc/locks names each lock's file as "MAJOR:MINOR:INODE" with
// the numbers of the device in hex; lines with "->" are waiters, not holders.
bool FlockHeld(dev_t device, ino_t inode)
{
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%lu", major(device), minor(device),
                  static_cast<unsigned long>(inode));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string field;
        bool flock = false, waiter = false, match = false;
        while (fields >> field) {
            flock = flock || field == "FLOCK";
            waiter = waiter || field == "->";
            match = match || field == wanted;
        }
        if (flock && match && !waiter)
            return true;
    }
    return false;
}

}  // namespace

int OpenPtyLink(PtyLink* link, std::string* why)
{
    // Raw from the start: a client that does not configure the line still
    // gets every byte unchanged, and nothing is echoed back to us.
    termios raw{};
    cfmakeraw(&raw);
    cfsetspeed(&raw, B115200);
    char name[256] = {};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
        *why = SystemReason("openpty");
        return -1;
    }
    const int flags = fcntl(master, F_GETFL);
    if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0 ||
        fcntl(slave, F_SETFD, FD_CLOEXEC) != 0) {
        *why = SystemReason("fcntl");
        close(master);
        close(slave);
        return -1;
    }
    link->master = master;
    link->slave = slave;
    link->slavePath = name;
    // Without the watch the simulator still serves; it only cannot undo a
    // killed client's exclusive flag.
    link->clientWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (link->clientWatch >= 0 && inotify_add_watch(link->clientWatch, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        close(link->clientWatch);
        link->clientWatch = -1;
    }
    return 0;
}

int ReleaseAbandonedExclusive(PtyLink* link)
{
    alignas(inotify_event) char events[4096];
    if (link->clientWatch >= 0)
        while (read(link->clientWatch, events, sizeof events) > 0) {
        }
    int exclusive = 0;
    if (link->slave < 0 || ioctl(link->slave, TIOCGEXCL, &exclusive) != 0 || !exclusive)
        return 0;
    struct stat st{};
    if (fstat(link->slave, &st) != 0)
        return 0;
    if (FlockHeld(st.st_dev, st.st_ino))
        return -1;
    return ioctl(link->slave, TIOCNXCL) == 0 ? 1 : 0;
}

int CreatePtyLinkSymlink(PtyLink* link, const char* path, std::string* why)
{
    struct stat st{};
    if (lstat(path, &st) == 0 && !S_ISLNK(st.st_mode)) {
        *why = std::string(path) + ": exists and is not a symlink";
        return -1;
    }
    // Made under a temporary name and renamed over the old link, so that a
    // client never sees the path missing or half made.
    const std::string temporary = std::string(path) + ".tmp" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(link->slavePath.c_str(), temporary.c_str()) != 0) {
        *why = SystemReason(temporary.c_str());
        return -1;
    }
    if (rename(temporary.c_str(), path) != 0) {
        *why = SystemReason(path);
        unlink(temporary.c_str());
        return -1;
    }
    link->linkPath = path;
    return 0;
}

void ClosePtyLink(PtyLink* link)
{
    if (!link->linkPath.empty()) {
        std::vector<char> target(link->slavePath.size() + 2);
        const ssize_t n = readlink(link->linkPath.c_str(), target.data(), target.size());
        if (n >= 0 && link->slavePath.compare(0, std::string::npos, target.data(), static_cast<size_t>(n)) == 0)
            unlink(link->linkPath.c_str());
        link->linkPath.clear();
    }
    if (link->clientWatch >= 0)
        close(link->clientWatch);
    if (link->slave >= 0)
        close(link->slave);
    if (link->master >= 0)
        close(link->master);
    link->clientWatch = link->slave = link->master = -1;
}
