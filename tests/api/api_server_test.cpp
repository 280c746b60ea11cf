// The API server with real clients on loopback: the token before anything,
// errors for bad messages, several clients, and a client that never reads
// dropped without holding up the others.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "api/api_server.h"
#include "api/jsonrpc.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A blocking client that speaks one message per line. Bytes read past a newline stay in buffer_
// for the next Line call, so several messages arriving in one read are not lost.
class Client {
public:
    explicit Client(uint16_t port, int receiveBuffer = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The size must be set before connect, since TCP settles its window scaling during the
        // handshake. A small buffer makes the server's data back up sooner.
        if (receiveBuffer > 0)
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }
    bool Connected() const { return connected_; }
    // A failed write is not reported here; it shows as a missing reply in Line.
    void Send(const std::string& line) { (void)!write(fd_, line.data(), line.size()); }
    // The next line, or "" at the end of the connection or after timeout.
    std::string Line(std::chrono::milliseconds timeout = 3000ms)
    {
        // The deadline is fixed once, so a line arriving in many pieces cannot stretch the wait.
        const auto end = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const size_t at = buffer_.find('\n');
            if (at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // A negative timeout would make poll wait without end, hence the floor of 0. With a
            // timeout of 0, Line still takes whatever has already arrived.
            if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) <= 0)
                return {};
            char chunk[4096];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Whether the server has closed the connection (reads end).
    bool Closed()
    {
        // Each round waits up to 30 ms or discards one unread byte, so a connection that stays
        // open gives false after about 3 seconds at most.
        for (int i = 0; i < 100; ++i) {
            char c;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 30) > 0 && read(fd_, &c, 1) == 0)
                return true;
        }
        return false;
    }
    json Call(const std::string& line)
    {
        Send(line + "\n");
        // Parsing without exceptions turns an empty or broken reply into a discarded value, which
        // the caller's checks can report.
        return json::parse(Line(), nullptr, false);
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kAuth = R"({"jsonrpc":"2.0","id":0,"method":"auth","params":{"token":")" + kToken + R"("}})";

// Returning params as the result lets a test see that they passed through the server unchanged.
// Any other method gives the error path.
ApiOutcome Echo(const std::string& method, const json& params)
{
    if (method == "echo")
        return {true, params, 0, {}};
    return {false, {}, API_METHOD_NOT_FOUND, "no such method: " + method};
}

class ApiServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ApiServerOptions options;
        options.token = kToken;
        // The queue is kept small so that the test of a client that never reads can overflow it
        // quickly.
        options.maxQueuedBytes = 256 * 1024;
        std::string error;
        ASSERT_EQ(server.Start(options, Echo, &error), 0) << error;
        ASSERT_NE(server.Port(), 0);
    }
    ApiServer server;
};

TEST_F(ApiServerTest, NothingRunsBeforeTheToken)
{
    // The third message's token has the right 32 characters in number but is shifted by one, so a
    // check of the length alone would let it through.
    for (const std::string& first :
         {std::string(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":{"x":1}})"),
          std::string(R"({"jsonrpc":"2.0","id":1,"method":"auth","params":{"token":"wrong"}})"),
          std::string(R"({"jsonrpc":"2.0","id":1,"method":"auth","params":{"token":")" + kToken.substr(1) + "0\"}}"),
          std::string("garbage")}) {
        Client c(server.Port());
        ASSERT_TRUE(c.Connected());
        const json reply = c.Call(first);
        ASSERT_TRUE(reply.is_object()) << first;
        EXPECT_TRUE(reply.contains("error")) << first;
        EXPECT_FALSE(reply.contains("result")) << first;
        // The error reply has been read by now, so the server must send it before it closes the
        // connection.
        EXPECT_TRUE(c.Closed()) << first;
    }
}

TEST_F(ApiServerTest, MethodsAndErrorsAfterTheToken)
{
    // A single connection carries all the calls, so an error that closed it would fail the ones
    // after it.
    Client c(server.Port());
    EXPECT_EQ(c.Call(kAuth)["result"]["authorised"], true);
    EXPECT_EQ(c.Call(R"({"jsonrpc":"2.0","id":2,"method":"echo","params":{"x":1}})")["result"]["x"], 1);
    EXPECT_EQ(c.Call(R"({"jsonrpc":"2.0","id":3,"method":"nope"})")["error"]["code"], API_METHOD_NOT_FOUND);
    EXPECT_EQ(c.Call("{bad json")["error"]["code"], API_PARSE_ERROR);
    // Still served after the bad message.
    EXPECT_EQ(c.Call(R"({"jsonrpc":"2.0","id":4,"method":"echo","params":[5]})")["result"][0], 5);
}

TEST_F(ApiServerTest, AMessageOverTheLimitClosesItsConnection)
{
    Client c(server.Port());
    ASSERT_EQ(c.Call(kAuth)["result"]["authorised"], true);
    // No newline is sent, so the server has to refuse on size alone instead of waiting for the end
    // of the line.
    c.Send(std::string(API_MAX_MESSAGE + 10, 'x'));
    const json reply = json::parse(c.Line(), nullptr, false);
    EXPECT_EQ(reply["error"]["code"], API_INVALID_REQUEST);
    EXPECT_TRUE(c.Closed());
}

// One client never reads; another keeps reading. The first is dropped when
// its queue is full, and the second gets every notification.
TEST_F(ApiServerTest, AClientThatNeverReadsIsDroppedAndTheOthersGoOn)
{
    Client slow(server.Port(), 4096);
    Client fast(server.Port());
    // The slow client reads this one reply, to be authorised for notifications, and nothing after
    // it.
    ASSERT_EQ(slow.Call(kAuth)["result"]["authorised"], true);
    ASSERT_EQ(fast.Call(kAuth)["result"]["authorised"], true);
    const std::string padding(8000, 'p');
    constexpr int kNotes = 2000;  // 16 MB, far past the slow client's 256 KiB queue and its socket
    int received = 0;
    for (int i = 0; i < kNotes; ++i) {
        server.Notify("samples", {{"i", i}, {"pad", padding}});
        std::this_thread::sleep_for(100us);
        // Draining after each notification keeps the fast client's own queue from filling up. The
        // 0 ms timeout keeps the sending loop from stalling.
        while (fast.Line(0ms).size() > 0)
            ++received;
    }
    // Collects what is still on its way, and gives up at the first gap of 2 seconds.
    while (received < kNotes && !fast.Line(2000ms).empty())
        ++received;
    EXPECT_EQ(received, kNotes);
    EXPECT_EQ(server.DroppedSlowClients(), 1u);
    // The client count may fall a little after the drop is counted, so this waits up to 2 seconds
    // for it.
    for (int i = 0; i < 200 && server.Clients() != 1; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.Clients(), 1u);
}

TEST(ApiServerStart, RefusesWithoutATokenAndListensOnLoopbackByDefault)
{
    ApiServer server;
    std::string error;
    EXPECT_EQ(server.Start(ApiServerOptions{}, Echo, &error), -1);
    EXPECT_NE(error.find("token"), std::string::npos);
    ApiServerOptions options;
    options.token = kToken;
    // The same object starts after its refused attempt, so a failed Start must leave it usable.
    ASSERT_EQ(server.Start(options, Echo, &error), 0) << error;
    EXPECT_EQ(options.address, "127.0.0.1");
    options.address = "not-an-address";
    ApiServer other;
    EXPECT_EQ(other.Start(options, Echo, &error), -1);
}

TEST(ApiToken, WrittenForTheUserOnly)
{
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/tavrin-token-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The run directory does not exist yet, so writing the token has to create it, with the mode
    // checked below.
    const std::string path = std::string(dir) + "/run/api-token";
    const std::string token = GenerateApiToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_NE(token, GenerateApiToken());
    std::string error;
    ASSERT_EQ(WriteApiTokenFile(path, token, &error), 0) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((std::string(dir) + "/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A symlink planted where the token goes is not followed.
    const std::string planted = std::string(dir) + "/planted";
    ASSERT_EQ(symlink((std::string(dir) + "/elsewhere").c_str(), planted.c_str()), 0);
    EXPECT_EQ(WriteApiTokenFile(planted, token, &error), -1);
    // rmdir removes only empty directories, so the entries go first and the outer directory last.
    unlink(planted.c_str());
    unlink(path.c_str());
    rmdir((std::string(dir) + "/run").c_str());
    rmdir(dir);
}

}  // namespace
