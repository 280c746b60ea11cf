// The simulator's terminal as its clients come and go: a client that set the
// terminal's exclusive-open flag and was killed must not leave the simulator
// locked for the next normal user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "unprivileged.h"

namespace {

using namespace std::chrono_literals;

// What a client did to the terminal besides opening it.
struct ClientCase {
    const char* label;
    bool locks;  // took an flock, as Tavrin does
};

// Opens path and takes what the client takes; 0 when all of it worked.
int OpenLikeClient(const std::string& path, bool locks)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 1;
    if (locks && flock(fd, LOCK_EX | LOCK_NB) != 0)
        return 1;
    return ioctl(fd, TIOCEXCL) == 0 ? 0 : 1;
}

// As the user, in a child: 0 when path opens, 1 when the open is refused as
// busy (EBUSY), 2 for any other failure.
int TryOpenAsUser(const UnprivilegedUser& user, const std::string& path)
{
    return RunAsUser(user, [&path] {
        const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd >= 0)
            return 0;
        return errno == EBUSY ? 1 : 2;
    });
}

// Retries for a while: the simulator clears the flag when it has noticed
// the close, a moment after the kill.
bool OpensAsUserWithin(const UnprivilegedUser& user, const std::string& path, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (TryOpenAsUser(user, path) == 0)
            return true;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class SimLinkTest : public ::testing::TestWithParam<ClientCase> {};

TEST_P(SimLinkTest, KilledExclusiveClientLeavesTheLinkOpenable)
{
    const UnprivilegedUser user = FindUnprivilegedUser();
    if (!user.whyNot.empty())
        GTEST_SKIP() << user.whyNot;
    SimProcess sim({}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty()) << "tavrin-sim did not start";
    const std::string path = sim.Port();
    ASSERT_TRUE(LetUserOpen(path));

    const bool locks = GetParam().locks;
    const pid_t client = StartHolderAsUser(user, [&] { return OpenLikeClient(path, locks); });
    ASSERT_GT(client, 0) << "the client could not open the link";
    EXPECT_EQ(TryOpenAsUser(user, path), 1) << "the living client's flag keeps other users out";

    KillAndReap(client);
    EXPECT_TRUE(OpensAsUserWithin(user, path, 5s)) << "the link stayed exclusive after its client was killed";
}

INSTANTIATE_TEST_SUITE_P(Clients, SimLinkTest,
                         ::testing::Values(ClientCase{"exclusiveOnly", false}, ClientCase{"lockedAndExclusive", true}),
                         [](const auto& info) { return std::string(info.param.label); });

// A second opener that gets past the flag (root does) and closes again must
// not take the flag from a client that is still connected and holds its lock.
TEST(SimLinkRoot, LiveLockedClientKeepsItsFlagWhenAnotherOpenerCloses)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can open a terminal that another client holds exclusively";
    const UnprivilegedUser user = FindUnprivilegedUser();
    if (!user.whyNot.empty())
        GTEST_SKIP() << user.whyNot;
    SimProcess sim({}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty()) << "tavrin-sim did not start";
    const std::string path = sim.Port();
    ASSERT_TRUE(LetUserOpen(path));

    const pid_t client = StartHolderAsUser(user, [&] { return OpenLikeClient(path, true); });
    ASSERT_GT(client, 0);
    const int intruder = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(intruder, 0);
    close(intruder);
    // Longer than the simulator looks again for the lock after a close.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(TryOpenAsUser(user, path), 1) << "the connected client lost its exclusive flag";
    KillAndReap(client);
    EXPECT_TRUE(OpensAsUserWithin(user, path, 5s));
}

// The simulator going away in the middle of a read is what a pulled adapter
// looks like to the tool: a hang-up with no errno. The reason is still said.
TEST(SimLinkLost, ReadThatLosesItsPortSaysWhy)
{
    SimProcess sim({"--delay", "20000"}, DemoElfPath());
    ASSERT_FALSE(sim.Port().empty()) << "tavrin-sim did not start";
    ProcessResult r;
    std::thread read([&] {
        r = RunProcess({CliPath(), "read", "--port", sim.Port(), "--timeout", "15000", "0x20000000:4"}, 20000);
    });
    // The read has logged its request long before this; the reply is held
    // back far longer.
    std::this_thread::sleep_for(1s);
    sim.Terminate(SIGTERM);
    read.join();
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.out.find("0x20000000(4) = 0x20000000"), std::string::npos) << "the read was not under way: " << r.out;
    EXPECT_NE(r.err.find(" 串口被占用或是不存在 (the device hung up or was unplugged)"), std::string::npos) << r.err;
}

}  // namespace
