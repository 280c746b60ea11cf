// The detail text of a port's error box, from real failures of real opens.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "port_holder.h"
#include "pty_pair.h"
#include "serial/com_port.h"
#include "serial/port_error_detail.h"
#include "unprivileged.h"

namespace {

// Goes through std::string so that a failed check can print the whole text through gtest's
// streams.
std::string DetailOf(const ComPort& port)
{
    return PortErrorDetail(port).toStdString();
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(PortErrorDetail, BusyPortNamesTheProcessThatHoldsIt)
{
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    PortHolder holder(pty.path);
    // The pid is part of the expected text, so a holder that did not start has to end the test
    // here.
    ASSERT_GT(holder.pid(), 0) << "the holder did not start";
    ComPort port;
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), -1);
    ASSERT_EQ(port.errorCode, COMM_ERR_OPEN);
    const std::string detail = DetailOf(port);
    EXPECT_TRUE(Contains(detail, "locked by another program")) << detail;
    EXPECT_TRUE(Contains(detail, std::to_string(holder.pid()) + " (sleep)")) << detail;

    // The slave has two holders by now, the sleep process and this test through PtyPair, and the
    // list has to name both.
    const QStringList holders = PortHolders(QString::fromStdString(pty.path));
    EXPECT_TRUE(holders.contains(QString::number(holder.pid()) + " (sleep)")) << detail;
    // The kernel cuts this name to 15 characters, so it is read back here, not taken from the file
    // name of the test binary.
    std::ifstream ownComm("/proc/self/comm");
    std::string ownName;
    std::getline(ownComm, ownName);
    EXPECT_TRUE(holders.contains(QString::number(getpid()) + " (" + QString::fromStdString(ownName) + ")"))
        << "the test's own descriptor on the slave makes it a holder too: " << holders.join(", ").toStdString();
}

struct PermissionCase {
    // Becomes the suffix of the test's name, where gtest accepts only letters, digits and
    // underscores.
    const char* label;
    mode_t mode;       // given to the pty before the open
    bool needsRoot;    // only root can make a device its user may not open by group
    std::string hint;  // expected in the detail; %G stands for the device's group
};

class PermissionTest : public ::testing::TestWithParam<PermissionCase> {};

// The open has to fail for a normal user: root passes every permission.
TEST_P(PermissionTest, RefusedOpenGivesTheReasonAndWhatToDo)
{
    const PermissionCase c = GetParam();
    if (c.needsRoot && geteuid() != 0)
        GTEST_SKIP() << "a normal user's pty is their own: only root can make one they may open by group alone";
    // A non-empty whyNot means there is no user to run as; the test is then skipped, not failed.
    const UnprivilegedUser user = FindUnprivilegedUser();
    if (!user.whyNot.empty())
        GTEST_SKIP() << user.whyNot;
    PtyPair pty;
    ASSERT_TRUE(pty.IsOpen());
    ASSERT_EQ(chmod(pty.path.c_str(), c.mode), 0);
    struct stat st{};
    ASSERT_EQ(stat(pty.path.c_str(), &st), 0);
    // Null when the device's group id has no entry in the group database; the hint could not be
    // filled in then.
    const group* owner = getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    std::string hint = c.hint;
    // Each pass replaces the first %G left. With a group called tty, the groupMayOpen hint
    // becomes: group "tty". Add yourself to it with, then sudo usermod -aG tty $USER on the next
    // line.
    for (size_t at; (at = hint.find("%G")) != std::string::npos;)
        hint.replace(at, 2, owner->gr_name);

    // The callback's return value says only how it went, so the text itself travels through this
    // pipe.
    int detailPipe[2];
    ASSERT_EQ(pipe(detailPipe), 0);
    const std::string path = pty.path;
    // The result is 3 when the open did not fail with EACCES, 4 when the detail was not written in
    // full, and 0 otherwise. Reading starts only after RunAsUser returns, so the detail has to fit
    // in the pipe's buffer.
    const int status = RunAsUser(user, [&] {
        ComPort port;
        if (port.Open(path.c_str(), DEFAULT_PORT_SETTINGS) != -1 || port.systemError != EACCES)
            return 3;
        const std::string detail = DetailOf(port);
        return write(detailPipe[1], detail.data(), detail.size()) == static_cast<ssize_t>(detail.size()) ? 0 : 4;
    });
    // The read loop ends at end of file, which comes only once each write end is closed; with this
    // one open it would wait forever.
    close(detailPipe[1]);
    std::string detail;
    char buffer[4096];
    ssize_t n;
    while ((n = read(detailPipe[0], buffer, sizeof buffer)) > 0)
        detail.append(buffer, static_cast<size_t>(n));
    close(detailPipe[0]);
    // Checked only after the pipe is drained and closed, so a failure here leaves neither end
    // open.
    ASSERT_EQ(status, 0) << "the open as a normal user did not fail with EACCES";
    EXPECT_TRUE(Contains(detail, std::strerror(EACCES))) << detail;
    EXPECT_TRUE(Contains(detail, hint)) << detail;
}

// Mode 0 refuses even the pty's owner, so that case runs without root. Mode 0660 lets the owner
// in, so there the pty must belong to someone else.
INSTANTIATE_TEST_SUITE_P(
    Modes, PermissionTest,
    ::testing::Values(PermissionCase{"groupMayOpen", 0660, true, "group \"%G\". Add yourself to it with\n"
                                                                 "    sudo usermod -aG %G $USER"},
                      PermissionCase{"nobodyMayOpen", 0, false, "(mode 0000, group \"%G\") do not let you open it"}),
    [](const auto& info) { return std::string(info.param.label); });

struct ReasonCase {
    const char* label;
    std::string path;    // opened (and failing) as is
    std::string reason;  // the system's words expected in the detail
    std::string hint;
};

class ReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonTest, DetailGivesTheReasonAndTheHint)
{
    const ReasonCase c = GetParam();
    ComPort port;
    ASSERT_EQ(port.Open(c.path.c_str(), DEFAULT_PORT_SETTINGS), -1);
    const std::string detail = DetailOf(port);
    EXPECT_TRUE(Contains(detail, c.reason)) << detail;
    EXPECT_TRUE(Contains(detail, c.hint)) << detail;
}

// The reasons come from strerror, so they follow the C library's wording. /dev/null exists but is
// no terminal, hence ENOTTY and not ENOENT.
INSTANTIATE_TEST_SUITE_P(
    Failures, ReasonTest,
    ::testing::Values(ReasonCase{"missing", "/dev/tavrin-no-such-port", std::strerror(ENOENT), "plugged in"},
                      ReasonCase{"notATerminal", "/dev/null", std::strerror(ENOTTY), "is not a serial device"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(PortErrorDetail, LostLinkSaysTheDeviceWentAway)
{
    PtyPair pty;
    ComPort port;
    ASSERT_EQ(port.Open(pty.path.c_str(), DEFAULT_PORT_SETTINGS), 0);
    EXPECT_EQ(DetailOf(port), "") << "an open port has nothing to explain";
    // What the receive thread reports for a hang-up, with no errno.
    NoteLinkLost(&port, 0);
    // Both ends of the pty are still open, so these words can come only from what NoteLinkLost
    // recorded.
    const std::string detail = DetailOf(port);
    EXPECT_TRUE(Contains(detail, "hung up")) << detail;
    EXPECT_TRUE(Contains(detail, "went away")) << detail;
}

}  // namespace
