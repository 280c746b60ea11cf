// The GDB client against QEMU's own gdbstub on the board running the demo
// firmware: constants read back as the ELF image holds them, and the
// firmware's tick moves between halts while the guest runs.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "gdb/gdb_client.h"
#include "qemu_board.h"
#include "qemu_test_support.h"

namespace {

uint32_t Le32(const std::vector<uint8_t>& b) { return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24; }

TEST(QemuGdb, ConstantsEqualTheImageAndTheTickMovesBetweenHalts)
{
    QemuBoard board;
    const uint16_t port = FreeLoopbackPort();
    board.SetGdbPort(port);
    ASSERT_EQ(board.Start(BoardElfPath()), 0) << board.Error();
    GdbClient gdb;
    std::string error;
    int tries = 0;
    while (gdb.Connect({"127.0.0.1", port}, 2000, &error) != 0 && ++tries < 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(gdb.Connected()) << error;
    // QEMU 7.2 offers no QStartNoAckMode: the client keeps acknowledging.
    EXPECT_FALSE(gdb.NoAckMode());
    EXPECT_TRUE(gdb.StoppedAtConnect());

    const ElfImage32 image(BoardElfPath());
    for (const char* name : {"firmware_version", "sine_table", "motor_defaults", "vector_table"}) {
        const Symbol s = Lookup(name);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(gdb.ReadMemory(s.address, s.size, &bytes, &error), 0) << name << ": " << error;
        EXPECT_EQ(bytes, image.At(s.address, s.size)) << name;
    }

    // Halt to read: the guest runs between reads, and only then does the
    // tick move.
    const Symbol tick = Lookup("tick_count");
    std::vector<uint8_t> before, again, after;
    ASSERT_EQ(gdb.ReadMemory(tick.address, 4, &before, &error), 0) << error;
    ASSERT_EQ(gdb.ReadMemory(tick.address, 4, &again, &error), 0) << error;
    EXPECT_EQ(again, before) << "the tick moved while the guest was stopped";
    ASSERT_EQ(gdb.Resume(&error), 0) << error;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(gdb.Halt(&error), 0) << error;
    ASSERT_EQ(gdb.ReadMemory(tick.address, 4, &after, &error), 0) << error;
    EXPECT_GT(Le32(after), Le32(before));
}

}  // namespace
