// A file rewritten, truncated or grown while, or after, it is opened: the
// image is a copy that stays whole, and a read that saw the file change
// refuses the file instead of delivering part of it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "elf/elf_image.h"
#include "elf/symbol_rows.h"
#include "elf_test_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<Delivery>* t_deliveries = nullptr;

void Record(const char* name, uint32_t value, uint32_t size)
{
    t_deliveries->push_back({name, value, size});
}

class FileChangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() /
               ("tavrin-change-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "firmware.elf").string();
    }
    void TearDown() override
    {
        SetElfReadObserver(nullptr, nullptr);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void WriteFile(const std::vector<uint8_t>& bytes)
    {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    std::vector<Delivery> ReadOpened(ElfImage& elf)
    {
        std::vector<Delivery> deliveries;
        t_deliveries = &deliveries;
        elf.symbolSink = &Record;
        EXPECT_EQ(ReadElfImage(&elf), 0);
        t_deliveries = nullptr;
        return deliveries;
    }
    fs::path dir_;
    std::string path_;
};

// What is done to the file, in place (same inode), as a rebuild or a cp
// over it does.
struct Change {
    const char* description;
    std::function<void(const std::string& path, const std::vector<uint8_t>& original)> apply;
};

const Change kChanges[] = {
    {"truncated to nothing", [](const std::string& p, const std::vector<uint8_t>&) { ASSERT_EQ(::truncate(p.c_str(), 0), 0); }},
    {"truncated to its ELF header",
     [](const std::string& p, const std::vector<uint8_t>&) { ASSERT_EQ(::truncate(p.c_str(), 52), 0); }},
    {"truncated to half",
     [](const std::string& p, const std::vector<uint8_t>& o) {
         ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(o.size() / 2)), 0);
     }},
    {"grown by a page",
     [](const std::string& p, const std::vector<uint8_t>& o) {
         ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(o.size() + 4096)), 0);
     }},
    {"rewritten with other bytes of the same length, a second later",
     [](const std::string& p, const std::vector<uint8_t>& o) {
         const int fd = ::open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::vector<uint8_t> zeros(o.size(), 0);
         ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
         // Timestamps come from a coarse clock; a rebuild that lands in the
         // same tick is what size and content alone cannot show, so the
         // test moves the time on as the next tick would.
         struct stat st;
         ASSERT_EQ(::fstat(fd, &st), 0);
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         times[1].tv_sec += 1;
         ASSERT_EQ(::futimens(fd, times), 0);
         ::close(fd);
     }},
};

TEST_F(FileChangeTest, ImageOfAnOpenedFileStaysWholeWhateverHappensToTheFile)
{
    const std::vector<uint8_t> original = ReadBytes(FixturePath("firmware_dwarf2.elf"));
    const std::vector<Delivery> expected = ReadImageBytes(original, false).deliveries;
    ASSERT_FALSE(expected.empty());
    for (const Change& change : kChanges) {
        WriteFile(original);
        ElfImage elf;
        ASSERT_EQ(OpenElfFile(&elf, path_.c_str()), 0) << change.description;
        change.apply(path_, original);
        // A mapping of the file would fault here on every truncation.
        EXPECT_EQ(ReadOpened(elf), expected) << change.description;
        CloseElfFile(&elf);
    }
}

struct ObservedChange {
    const Change* change;
    std::string path;
    const std::vector<uint8_t>* original;
    uint64_t atBytes;  // apply the change once this many bytes have been read
    bool applied = false;
};

void ApplyDuringRead(uint64_t bytesRead, uint64_t, void* context)
{
    auto* observed = static_cast<ObservedChange*>(context);
    if (observed->applied || bytesRead < observed->atBytes)
        return;
    observed->applied = true;
    observed->change->apply(observed->path, *observed->original);
}

// The fixture padded to a few MiB, so that the file is read in several
// pieces and a change can land between two of them; the padding past the
// last section changes nothing that the reader delivers.
std::vector<uint8_t> PaddedFirmware()
{
    std::vector<uint8_t> bytes = ReadBytes(FixturePath("firmware_dwarf2.elf"));
    bytes.resize((size_t{3} << 20) + 123, 0x5A);
    return bytes;
}

TEST_F(FileChangeTest, ReadThatSawTheFileChangeRefusesIt)
{
    const std::vector<uint8_t> original = PaddedFirmware();
    struct When {
        const char* description;
        uint64_t atBytes;
    } whens[] = {
        {"after the first piece", 1},
        {"after the last piece", original.size()},
    };
    for (const When& when : whens) {
        for (const Change& change : kChanges) {
            const std::string what = std::string(change.description) + ", " + when.description;
            WriteFile(original);
            ObservedChange observed{&change, path_, &original, when.atBytes};
            SetElfReadObserver(&ApplyDuringRead, &observed);
            ElfImage elf;
            EXPECT_EQ(OpenElfFile(&elf, path_.c_str()), -1) << what;
            EXPECT_EQ(elf.openError, ElfOpenError::Changed) << what;
            EXPECT_EQ(elf.base, nullptr) << what;
            EXPECT_EQ(elf.fileHandle, -1) << what;
            EXPECT_TRUE(observed.applied) << what;

            WriteFile(original);
            observed.applied = false;
            SymbolRows rows;
            ElfLoadResult reason = ElfLoadResult::Loaded;
            EXPECT_EQ(LoadElfSymbols(rows, path_.c_str(), &reason), -1) << what;
            EXPECT_EQ(reason, ElfLoadResult::Changed) << what;
            EXPECT_EQ(rows.Count(), 0) << what << ": no partial list";
            SetElfReadObserver(nullptr, nullptr);
        }
    }
    EXPECT_STREQ(ElfLoadResultText(ElfLoadResult::Changed), "changed while being read");
}

void CountPieces(uint64_t, uint64_t, void* context)
{
    ++*static_cast<int*>(context);
}

TEST_F(FileChangeTest, StableFileReadInSeveralPiecesLoadsWhole)
{
    const std::vector<uint8_t> original = PaddedFirmware();
    WriteFile(original);
    int pieces = 0;
    SetElfReadObserver(&CountPieces, &pieces);
    ElfImage elf;
    ASSERT_EQ(OpenElfFile(&elf, path_.c_str()), 0);
    SetElfReadObserver(nullptr, nullptr);
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(elf.openError, ElfOpenError::None);
    ASSERT_EQ(elf.fileSize, original.size());
    EXPECT_EQ(std::vector<uint8_t>(elf.base, elf.base + elf.fileSize), original);
    EXPECT_EQ(ReadOpened(elf), ReadImageBytes(original, false).deliveries);
}

}  // namespace
