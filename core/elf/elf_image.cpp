// Opening and closing: the whole file as one read-only, private mapping.
#include "elf/elf_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

ElfImage::~ElfImage()
{
    CloseElfFile(this);
}

int OpenElfFile(ElfImage* elf, const char* path)
{
    if (elf->mappedView)
        CloseElfFile(elf);
    if (!path)
        return -1;

    // Read-only: nothing ever writes to the image, and a firmware file on a
    // read-only mount or with mode 0444 must still load. O_NONBLOCK keeps a
    // FIFO named by mistake from blocking the open; it is refused below.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        ::close(fd);
        return -1;
    }
    const size_t length = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        return -1;
    }
    elf->fileHandle = fd;
    // The image is the low 32 bits of the length, as an ELF32 file can
    // address no more; the reader never looks past fileSize.
    elf->fileSize = static_cast<uint32_t>(length);
    elf->mappingHandle = length;
    elf->mappedView = view;
    elf->base = static_cast<const uint8_t*>(view);
    return 0;
}

void CloseElfFile(ElfImage* elf)
{
    if (elf->mappedView)
        ::munmap(elf->mappedView, elf->mappingHandle);
    if (elf->fileHandle >= 0)
        ::close(elf->fileHandle);
    elf->mappedView = nullptr;
    elf->mappingHandle = 0;
    elf->fileHandle = -1;
    elf->base = nullptr;
}
