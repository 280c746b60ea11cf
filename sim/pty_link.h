// The simulator's end of the line: a pseudo-terminal whose slave side the
// tool opens as its serial port, optionally reachable through a symlink.
#pragma once

#include <string>

struct PtyLink {
    int master = -1;         // non-blocking; the simulator reads requests here
    int slave = -1;          // held open so that clients may come and go
    std::string slavePath;   // e.g. /dev/pts/7
    std::string linkPath;    // the symlink made to slavePath, empty if none
};

// Opens a pseudo-terminal in raw mode. Holding the slave open keeps the
// master from reporting a hang-up (and failing reads with EIO) whenever no
// client has the port open. Returns 0, or -1 with *why set.
int OpenPtyLink(PtyLink* link, std::string* why);

// Makes path a symlink to the slave. An existing symlink at path (left by a
// simulator that was killed) is replaced; any other file is refused.
// Returns 0, or -1 with *why set.
int CreatePtyLinkSymlink(PtyLink* link, const char* path, std::string* why);

// Removes the symlink if it still points to our slave, closes both sides.
void ClosePtyLink(PtyLink* link);
