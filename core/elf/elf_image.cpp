// Opening and closing: the whole file read once into a buffer of our own.
//
// A mapping of the file would fault (SIGBUS) when the file is truncated
// under it, and would show a rebuild's new bytes next to the old ones. A
// private copy cannot fault, and comparing the file's size and modification
// time before and after the read tells a stable file from one that changed
// while it was read.
#include "elf/elf_image.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local ElfReadObserver t_observer = nullptr;
thread_local void* t_observerContext = nullptr;

// Large enough that a firmware file takes a handful of calls, small enough
// that a file which shrinks under the read is noticed at its next piece.
constexpr size_t kReadPiece = size_t{1} << 20;

bool SameFileState(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Reads exactly length bytes from the start of fd, then checks that the
// file ends there. Returns None, Changed (the file ended early or goes on
// past length) or CannotOpen (a read error).
ElfOpenError ReadExactly(int fd, uint8_t* buffer, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const size_t want = length - done < kReadPiece ? length - done : kReadPiece;
        const ssize_t got = ::read(fd, buffer + done, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return ElfOpenError::CannotOpen;
        }
        if (got == 0)
            return ElfOpenError::Changed;  // cut short since the size was taken
        done += static_cast<size_t>(got);
        if (t_observer)
            t_observer(done, length, t_observerContext);
    }
    uint8_t extra;
    ssize_t more;
    do
        more = ::read(fd, &extra, 1);
    while (more < 0 && errno == EINTR);
    if (more < 0)
        return ElfOpenError::CannotOpen;
    return more == 0 ? ElfOpenError::None : ElfOpenError::Changed;
}

ElfOpenError ReadWholeFile(int fd, uint8_t** bytes, size_t* length)
{
    struct stat before;
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode))
        return ElfOpenError::CannotOpen;
    if (before.st_size == 0)
        return ElfOpenError::Empty;
    // An ELF32 file addresses at most 4 GiB; anything larger is not one
    // worth holding in memory.
    if (before.st_size < 0 || static_cast<uint64_t>(before.st_size) > UINT32_MAX)
        return ElfOpenError::CannotOpen;
    const size_t size = static_cast<size_t>(before.st_size);
    uint8_t* buffer = new (std::nothrow) uint8_t[size];
    if (!buffer)
        return ElfOpenError::CannotOpen;
    ElfOpenError result = ReadExactly(fd, buffer, size);
    struct stat after;
    if (result == ElfOpenError::None && (::fstat(fd, &after) != 0 || !SameFileState(before, after)))
        result = ElfOpenError::Changed;
    if (result != ElfOpenError::None) {
        delete[] buffer;
        return result;
    }
    *bytes = buffer;
    *length = size;
    return ElfOpenError::None;
}

}  // namespace

ElfImage::~ElfImage()
{
    CloseElfFile(this);
}

void SetElfReadObserver(ElfReadObserver observer, void* context)
{
    t_observer = observer;
    t_observerContext = context;
}

int OpenElfFile(ElfImage* elf, const char* path)
{
    if (elf->mappedView)
        CloseElfFile(elf);
    elf->openError = ElfOpenError::CannotOpen;
    if (!path)
        return -1;

    // Read-only: nothing ever writes to the image, and a firmware file on a
    // read-only mount or with mode 0444 must still load. O_NONBLOCK keeps a
    // FIFO named by mistake from blocking the open; it is refused as not a
    // regular file.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    elf->fileHandle = fd;
    uint8_t* bytes = nullptr;
    size_t length = 0;
    elf->openError = ReadWholeFile(fd, &bytes, &length);
    if (elf->openError != ElfOpenError::None) {
        CloseElfFile(elf);
        return -1;
    }
    elf->fileSize = static_cast<uint32_t>(length);
    elf->mappingHandle = length;
    elf->mappedView = bytes;
    elf->base = bytes;
    return 0;
}

void CloseElfFile(ElfImage* elf)
{
    delete[] static_cast<uint8_t*>(elf->mappedView);
    if (elf->fileHandle >= 0)
        ::close(elf->fileHandle);
    elf->mappedView = nullptr;
    elf->mappingHandle = 0;
    elf->fileHandle = -1;
    elf->base = nullptr;
}
