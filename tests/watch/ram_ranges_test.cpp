// Writable segments against readelf's program-header listing, for every
// fixture in either byte order, and images cut short anywhere in the
// headers (which must give a prefix of the answer, never a read past the end).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "watch/ram_ranges.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// LOAD lines of `readelf -lW` whose flags hold W: (vaddr, memsz).
std::vector<AddressRange> FromReadelf(const std::string& path)
{
    std::vector<AddressRange> out;
    FILE* pipe = popen(("readelf -lW '" + path + "'").c_str(), "r");
    if (pipe == nullptr)
        return out;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string type, offset, vaddr, paddr, filesz, memsz, flags;
        fields >> type >> offset >> vaddr >> paddr >> filesz >> memsz;
        std::getline(fields, flags);
        if (type != "LOAD" || flags.find('W') == std::string::npos)
            continue;
        const uint32_t begin = static_cast<uint32_t>(std::stoul(vaddr, nullptr, 16));
        out.push_back(AddressRange{begin, begin + std::stoull(memsz, nullptr, 16)});
    }
    pclose(pipe);
    return out;
}

}  // namespace

TEST(RamRanges, MatchReadelf)
{
    const std::string root = TAVRIN_SOURCE_DIR;
    for (const char* file : {"/firmware/demo.elf", "/tests/debuginfo/fixtures/gcc_dwarf4.elf",
                             "/tests/debuginfo/fixtures/gcc_be_dwarf4.elf", "/tests/debuginfo/fixtures/clang_dwarf5.elf"}) {
        SCOPED_TRACE(file);
        const std::vector<uint8_t> image = ReadFile(root + file);
        ASSERT_FALSE(image.empty());
        const std::vector<AddressRange> want = FromReadelf(root + file);
        ASSERT_FALSE(want.empty());
        const std::vector<AddressRange> got = WritableRanges(image.data(), image.size());
        ASSERT_EQ(want.size(), got.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(want[i].begin, got[i].begin);
            EXPECT_EQ(want[i].end, got[i].end);
            EXPECT_TRUE(InRanges(got, got[i].begin));
            EXPECT_TRUE(InRanges(got, static_cast<uint32_t>(got[i].end - 1)));
        }
    }
}

TEST(RamRanges, ImagesCutShortGiveAPrefix)
{
    const std::vector<uint8_t> image = ReadFile(std::string(TAVRIN_SOURCE_DIR) + "/firmware/demo.elf");
    const std::vector<AddressRange> full = WritableRanges(image.data(), image.size());
    for (size_t cut = 0; cut < 52 + 32 * 4 + 64 && cut < image.size(); ++cut) {
        // An exact-length copy so that a read past its end is caught by the sanitizer.
        std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut));
        const std::vector<AddressRange> got = WritableRanges(part.data(), part.size());
        ASSERT_LE(got.size(), full.size()) << cut;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(full[i].begin, got[i].begin) << cut;
    }
}
