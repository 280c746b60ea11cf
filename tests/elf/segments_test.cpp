/*
 * Checks the loadable segments that ForEachLoadSegment reports against the LOAD lines of readelf,
 * for both byte orders. Segments wraps a byte vector in an ElfImage and gathers each callback into
 * a vector through Collect. The image borrows the bytes, so the vector must outlive the segments,
 * whose byte pointers lead into it. A last test damages a header and also passes in plain text, to
 * pin the clamping and the error return.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "elf/elf_segments.h"
#include "elf_test_support.h"

namespace {

void Collect(const ElfLoadSegment& s, void* context)
{
    static_cast<std::vector<ElfLoadSegment>*>(context)->push_back(s);
}

std::vector<ElfLoadSegment> Segments(const std::vector<uint8_t>& bytes, int* count)
{
    ElfImage elf;
    elf.base = bytes.data();
    elf.fileSize = static_cast<uint32_t>(bytes.size());
    std::vector<ElfLoadSegment> segments;
    *count = ForEachLoadSegment(&elf, &Collect, &segments);
    // The bytes belong to the caller's vector, so the borrowed pointer is dropped before elf goes
    // out of scope.
    elf.base = nullptr;
    return segments;
}

class LoadSegments : public ::testing::TestWithParam<const char*> {};

TEST_P(LoadSegments, MatchReadelfProgramHeaders)
{
    const std::string path = FixturePath(GetParam());
    const std::vector<uint8_t> bytes = ReadBytes(path);
    int count = 0;
    const std::vector<ElfLoadSegment> segments = Segments(bytes, &count);
    ASSERT_EQ(count, static_cast<int>(segments.size()));

    // "  LOAD 0x001000 0x08000000 0x08000000 0x000dc 0x000dc R E 0x1000"
    std::istringstream lines(RunCommand("readelf -W -l " + path));
    std::string line;
    size_t i = 0;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::string type, offset, vaddr, paddr, filesz, memsz;
        // Headings, blank lines and other segment types fail either the six-word extraction or the
        // type test.
        if (!(f >> type >> offset >> vaddr >> paddr >> filesz >> memsz) || type != "LOAD")
            continue;
        ASSERT_LT(i, segments.size());
        const ElfLoadSegment& s = segments[i++];
        EXPECT_EQ(s.vaddr, std::stoul(vaddr, nullptr, 16));
        EXPECT_EQ(s.fileSize, std::stoul(filesz, nullptr, 16));
        EXPECT_EQ(s.memSize, std::stoul(memsz, nullptr, 16));
        // The flag letters stand between the memory size and the 0x alignment.
        std::string letters, word;
        // readelf pads missing flags with blanks, so "R E" arrives as two words and is joined to
        // "RE".
        while (f >> word && word.rfind("0x", 0) != 0)
            letters += word;
        EXPECT_EQ((s.flags & 4) != 0, letters.find('R') != std::string::npos) << line;
        EXPECT_EQ((s.flags & ELF_SEGMENT_WRITABLE) != 0, letters.find('W') != std::string::npos) << line;
        EXPECT_EQ((s.flags & 1) != 0, letters.find('E') != std::string::npos) << line;
        if (s.fileSize) {
            EXPECT_EQ(s.bytes, bytes.data() + std::stoul(offset, nullptr, 16));
        }
    }
    // Catches segments that were reported beyond those readelf lists.
    EXPECT_EQ(i, segments.size());
    EXPECT_GT(i, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LoadSegments, ::testing::Values("firmware_dwarf2.elf", "firmware_be.elf"));

TEST(LoadSegments, FileSizeIsClampedToTheFile)
{
    std::vector<uint8_t> bytes = ReadBytes(FixturePath("firmware_dwarf2.elf"));
    // The first program header (at e_phoff 52 here) claims far more file bytes.
    uint32_t phoff;
    std::memcpy(&phoff, &bytes[28], 4);
    // Adding this size to an offset of 0x1000 in 32 bits would wrap to 0xF00 and look as if it
    // fitted, so the clamp has to hold without that sum.
    const uint32_t huge = 0xFFFFFF00;
    std::memcpy(&bytes[phoff + 16], &huge, 4);
    uint32_t offset;
    std::memcpy(&offset, &bytes[phoff + 4], 4);
    int count = 0;
    const std::vector<ElfLoadSegment> segments = Segments(bytes, &count);
    ASSERT_GE(count, 1);
    EXPECT_EQ(segments[0].fileSize, bytes.size() - offset);

    const std::vector<uint8_t> text(100, 'x');
    EXPECT_EQ(Segments(text, &count).size(), 0u);
    // A file that is not ELF gives -1, which keeps it apart from a valid file with no LOAD
    // segments.
    EXPECT_EQ(count, -1);
}

}  // namespace
