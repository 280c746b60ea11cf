// The simulator's end of the line: a pseudo-terminal whose slave side the
// tool opens as its serial port, optionally reachable through a symlink.
#pragma once

#include <string>

struct PtyLink {
    int master = -1;         // non-blocking; the simulator reads requests here
    int slave = -1;          // held open so that clients may come and go
    std::string slavePath;   // e.g. /dev/pts/7
    std::string linkPath;    // the symlink made to slavePath, empty if none
    // Readable when a client has closed the slave (inotify, non-blocking);
    // then call ReleaseAbandonedExclusive. -1 when it could not be made.
    int clientWatch = -1;
};

// Opens a pseudo-terminal in raw mode. Holding the slave open keeps the
// master from reporting a hang-up (and failing reads with EIO) whenever no
// client has the port open. Returns 0, or -1 with *why set.
int OpenPtyLink(PtyLink* link, std::string* why);

// A client may set the exclusive-open flag (TIOCEXCL) on the slave. The
// flag belongs to the terminal, not to the client: since the simulator keeps
// the pty alive, it outlives a client that was killed before it could clear
// it, and every later open by a normal user fails with EBUSY. Call this when
// clientWatch is readable: it drains the watch and, when no descriptor holds
// an flock on the slave, clears the flag. Returns 1 when it cleared the
// flag, 0 when it was not set, and -1 when it is set and a lock is still
// held. The kernel reports a close a moment before it drops the closing
// file's lock, so on -1 ask again a few milliseconds later, for a while,
// before taking the holder as a live client.
int ReleaseAbandonedExclusive(PtyLink* link);

// Makes path a symlink to the slave. An existing symlink at path (left by a
// simulator that was killed) is replaced; any other file is refused.
// Returns 0, or -1 with *why set.
int CreatePtyLinkSymlink(PtyLink* link, const char* path, std::string* why);

// Removes the symlink if it still points to our slave, closes both sides.
void ClosePtyLink(PtyLink* link);
