// File > Open-style loads from real files: mapping, reasons for no rows,
// accumulation over loads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "elf/debug_trace.h"
#include "elf/elf_image.h"
#include "elf/symbol_rows.h"
#include "elf_test_support.h"

namespace {

namespace fs = std::filesystem;

class LoadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs and sibling tests out of each other's
        // directory.
        dir_ = fs::temp_directory_path() /
               ("tavrin-load-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        std::error_code ec;
        // Owner rights are put back first because removing entries needs write and search
        // permission on the directory. The error_code overloads keep a cleanup failure from
        // throwing.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    std::string Write(const std::string& name, const std::string& content)
    {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    fs::path dir_;
};

TEST_F(LoadTest, ReasonsForNoRows)
{
    // The second path is the directory itself. The text file is longer than the 52-byte ELF
    // header, so its length cannot be the reason for refusing it.
    struct Case {
        std::string path;
        ElfLoadResult reason;
    } cases[] = {
        {(dir_ / "missing.elf").string(), ElfLoadResult::CannotOpen},
        {dir_.string(), ElfLoadResult::CannotOpen},
        {Write("empty.elf", ""), ElfLoadResult::Empty},
        {Write("notes.txt", "just some text, long enough to pass the length test of the ELF header...\n"),
         ElfLoadResult::NotElf32},
    };
    // One store serves all the failing loads, so the zero count at the end shows that none of them
    // left a row behind.
    SymbolRows rows;
    for (const Case& c : cases) {
        // Starts at a value that no case expects, so a load that fails without setting the reason
        // is caught.
        ElfLoadResult reason = ElfLoadResult::Loaded;
        EXPECT_EQ(LoadElfSymbols(rows, c.path.c_str(), &reason), -1) << c.path;
        EXPECT_EQ(reason, c.reason) << c.path;
    }
    EXPECT_EQ(rows.Count(), 0);
    EXPECT_STREQ(ElfLoadResultText(ElfLoadResult::NotElf32), "not a 32-bit ELF file");
}

TEST_F(LoadTest, SameFileTwiceListsEveryRowTwiceSideBySide)
{
    const std::string path = FixturePath("firmware_dwarf2.elf");
    SymbolRows once, twice;
    ASSERT_EQ(LoadElfSymbols(once, path.c_str(), nullptr), 0);
    ASSERT_EQ(LoadElfSymbols(twice, path.c_str(), nullptr), 0);
    ASSERT_EQ(LoadElfSymbols(twice, path.c_str(), nullptr), 0);
    ASSERT_GT(once.Count(), 0);
    ASSERT_EQ(twice.Count(), 2 * once.Count());
    for (int i = 0; i < once.Count(); ++i) {
        // Equal rows must end up adjacent: row 3 of the single load has to appear as rows 6 and 7
        // of the double one.
        for (int copy : {2 * i, 2 * i + 1}) {
            EXPECT_STREQ(twice.Name(copy), once.Name(i));
            EXPECT_EQ(twice.Address(copy), once.Address(i));
            EXPECT_EQ(twice.Size(copy), once.Size(i));
        }
    }
}

TEST_F(LoadTest, RowsOfSeveralFilesMergeInNameOrder)
{
    SymbolRows rows;
    ASSERT_EQ(LoadElfSymbols(rows, FixturePath("hostapp.elf").c_str(), nullptr), 0);
    const int first = rows.Count();
    ASSERT_EQ(LoadElfSymbols(rows, FixturePath("firmware_dwarf2.elf").c_str(), nullptr), 0);
    EXPECT_GT(rows.Count(), first);
    // Comparing neighbours is enough to prove the whole order. Equality is allowed because both
    // files may define the same name.
    for (int i = 1; i < rows.Count(); ++i)
        EXPECT_LE(CompareSymbolNames(rows.Name(i - 1), rows.Name(i)), 0) << i;
}

TEST_F(LoadTest, ReadOnlyFileLoadsThroughAReadOnlyDescriptor)
{
    const std::string path = (dir_ / "firmware.elf").string();
    // The permissions are changed on a private copy, which leaves the shared fixture as it was.
    fs::copy_file(FixturePath("firmware_dwarf2.elf"), path);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    ElfImage elf;
    ASSERT_EQ(OpenElfFile(&elf, path.c_str()), 0);
    // Root may open a 0444 file for writing anyway, so check how it was opened.
    EXPECT_EQ(fcntl(elf.fileHandle, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(elf.fileSize, fs::file_size(path));
    CloseElfFile(&elf);

    SymbolRows rows;
    EXPECT_EQ(LoadElfSymbols(rows, path.c_str(), nullptr), 0);
    EXPECT_GT(rows.Count(), 0);
}

TEST_F(LoadTest, OpenReleasesAHeldMappingAndTheDestructorReleasesTheLast)
{
    int firstFd = -1, secondFd = -1;
    {
        ElfImage elf;
        ASSERT_EQ(OpenElfFile(&elf, FixturePath("firmware_dwarf2.elf").c_str()), 0);
        firstFd = elf.fileHandle;
        ASSERT_EQ(OpenElfFile(&elf, FixturePath("hostapp.elf").c_str()), 0);
        secondFd = elf.fileHandle;
        // POSIX hands out the lowest free descriptor, so the second open may reuse the number of
        // the first. Equal numbers therefore also mean that the first was closed; otherwise the
        // old number must be invalid.
        EXPECT_TRUE(firstFd == secondFd || fcntl(firstFd, F_GETFD) == -1) << "the first file was closed";
        EXPECT_EQ(elf.fileSize, fs::file_size(FixturePath("hostapp.elf")));

        // The object still holds hostapp.elf here, so this checks that a failing open drops the
        // earlier image too, and that a read afterwards fails.
        ASSERT_EQ(OpenElfFile(&elf, (dir_ / "missing").c_str()), -1);
        EXPECT_EQ(elf.base, nullptr) << "a failed open leaves no image";
        EXPECT_EQ(elf.mappedView, nullptr);
        EXPECT_EQ(ReadElfImage(&elf), -1);
        // Opened again so that the destructor has something to release; the descriptor is fetched
        // anew because its number may differ.
        ASSERT_EQ(OpenElfFile(&elf, FixturePath("hostapp.elf").c_str()), 0);
        secondFd = elf.fileHandle;
    }
    // The image went out of scope at the brace above; only the saved number is left to query.
    EXPECT_EQ(fcntl(secondFd, F_GETFD), -1) << "destruction closed the file";
}

// A load started from inside another load (here from the trace sink) fills
// its own store and leaves the outer load's target in place.
struct NestedLoad {
    SymbolRows inner;
    bool started = false;
};

// Called for each trace line of the outer load; the flag lets only the first one start the inner
// load, and the later lines return at once.
void StartNestedLoad(const char*, void* context)
{
    auto* nested = static_cast<NestedLoad*>(context);
    if (nested->started)
        return;
    nested->started = true;
    DebugTraceSink sink;
    void* previous;
    // Takes the sink out while saving the installed pair, so the inner load's trace lines do not
    // come back into this function. The pair is restored below, and the outer load continues with
    // its sink in place.
    SetDebugTraceSink(nullptr, nullptr, &sink, &previous);
    LoadElfSymbols(nested->inner, FixturePath("hostapp.elf").c_str(), nullptr);
    SetDebugTraceSink(sink, previous);
}

TEST_F(LoadTest, NestedLoadsFillTheirOwnStores)
{
    // The reference counts come from plain loads made before the sink is installed, so no nesting
    // takes part in them.
    SymbolRows expectedOuter, expectedInner, outer;
    LoadElfSymbols(expectedOuter, FixturePath("firmware_dwarf2.elf").c_str(), nullptr);
    LoadElfSymbols(expectedInner, FixturePath("hostapp.elf").c_str(), nullptr);

    NestedLoad nested;
    SetDebugTraceSink(&StartNestedLoad, &nested);
    ASSERT_EQ(LoadElfSymbols(outer, FixturePath("firmware_dwarf2.elf").c_str(), nullptr), 0);
    SetDebugTraceSink(nullptr, nullptr);
    // Without a single trace line the inner load would not have run, and the counts below would
    // say nothing about nesting.
    ASSERT_TRUE(nested.started);
    EXPECT_EQ(outer.Count(), expectedOuter.Count());
    EXPECT_EQ(nested.inner.Count(), expectedInner.Count());
}

}  // namespace
