/*
 * Serves line-based requests to many sockets from one poll loop, and creates and stores the token
 * that clients must present. Run accepts connections, ReadFrom cuts the bytes into lines, Handle
 * answers them through Queue, and WriteTo sends what has queued up. Notify adds to the same queues
 * from other threads and wakes the loop through an eventfd. m_mutex guards the client map and the
 * queues in it; Run holds it while serving clients, and Handle lets go of it only around the
 * handler call. A client is normally ended by setting closeWhenSent, after which WriteTo reports
 * it as finished once its queue is empty.
 */
#include "api/api_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/jsonrpc.h"

using nlohmann::json;

namespace {

// Compares without stopping at the first difference, so the time taken
// tells nothing of how much of a guess was right.
bool SameToken(const std::string& given, const std::string& token)
{
    // Equal lengths also keep the loop's index inside both strings. An empty token matches
    // nothing, not even an empty guess.
    if (token.empty() || given.size() != token.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

// Reads errno at the time of the call, so callers build the text before they close a descriptor,
// which could change errno.
std::string SystemReason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

ApiServer::~ApiServer() { Stop(); }

int32_t ApiServer::Start(const ApiServerOptions& options, ApiHandler handler, std::string* error)
{
    // Lets Start be called again on a running server: the old thread, clients and sockets are gone
    // before new ones are made.
    Stop();
    if (options.token.empty()) {
        *error = "no token: the API is not served without one";
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    // inet_pton takes dotted numbers only, so a name such as localhost is refused here, before
    // there is a socket to clean up.
    if (inet_pton(AF_INET, options.address.c_str(), &address.sin_addr) != 1) {
        *error = "not a numeric IPv4 address: " + options.address;
        return -1;
    }
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_listen < 0) {
        *error = SystemReason("socket");
        return -1;
    }
    const int one = 1;
    // Without this, a restart on a fixed port can fail to bind while connections of the previous
    // run are still in TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listen, 16) != 0) {
        *error = SystemReason(("listening on " + options.address + ":" + std::to_string(options.port)).c_str());
        close(m_listen);
        m_listen = -1;
        return -1;
    }
    socklen_t length = sizeof address;
    // With port 0 the kernel picks the port at bind, so the real number has to be asked for.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0) {
        *error = SystemReason("eventfd");
        close(m_listen);
        m_listen = -1;
        return -1;
    }
    // Everything Run uses is set before the thread starts. m_stopping must be cleared because an
    // earlier Stop leaves it true, and Run would then end at once.
    m_options = options;
    m_handler = std::move(handler);
    m_stopping = false;
    m_thread = std::thread([this] { Run(); });
    return 0;
}

void ApiServer::Stop()
{
    if (m_thread.joinable()) {
        // The flag goes first, then the wake: poll waits without a timeout, and the loop looks at
        // the flag only after poll has returned and the round is done. A handler call in progress
        // is therefore waited for.
        m_stopping = true;
        Wake();
        m_thread.join();
    }
    // The server thread is gone by now, but Notify may still come from another thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& [fd, client] : m_clients)
        close(fd);
    m_clients.clear();
    // Setting the descriptors to -1 makes a second Stop, such as the destructor's, do nothing.
    for (int* fd : {&m_listen, &m_wake}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void ApiServer::Wake()
{
    const uint64_t one = 1;
    if (m_wake >= 0)
        (void)!write(m_wake, &one, sizeof one);
}

size_t ApiServer::Clients() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clients.size();
}

// Call with m_mutex held. A closing client takes no more text, so a last error must be queued
// before closeWhenSent is set. The line break ends the message; the JSON texts hold none
// themselves.
void ApiServer::Queue(Client& c, const std::string& text)
{
    if (c.closeWhenSent)
        return;
    c.out += text;
    c.out += '\n';
}

void ApiServer::Notify(const std::string& method, const json& params)
{
    // Built once for all clients, and before the lock is taken.
    const std::string text = ApiNotification(method, params);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& [fd, c] : m_clients) {
            if (!c.authorised || c.closeWhenSent)
                continue;
            // The 1 is the line break Queue adds. With the default limit of 4194304 bytes, a queue
            // of 4194300 and a text of 10 come to 4194311, and the client is dropped.
            if (c.out.size() + text.size() + 1 > m_options.maxQueuedBytes) {
                // A reader that does not keep up: dropped, not waited for.
                c.out.clear();
                c.closeWhenSent = true;
                ++m_droppedSlow;
                continue;
            }
            Queue(c, text);
        }
    }
    // Run may be asleep in poll with no interest in writing for these clients; the wake makes it
    // go over all of them again.
    Wake();
}

void ApiServer::Handle(Client& c, const std::string& line)
{
    ApiRequest request;
    std::string error;
    if (ParseApiRequest(line, &request, &error) != 0) {
        Queue(c, error);
        // A malformed message ends a connection that has not authorised; an authorised client gets
        // the error and may go on.
        if (!c.authorised)
            c.closeWhenSent = true;
        return;
    }
    if (!c.authorised) {
        // An array is valid as params but has no named members, so it fails the same way as a
        // missing token.
        const auto token = request.params.is_object() ? request.params.find("token") : request.params.end();
        const bool ok = request.method == "auth" && request.params.is_object() && token != request.params.end() &&
                        token->is_string() && SameToken(token->get<std::string>(), m_options.token);
        if (!ok) {
            Queue(c, ApiError(request.id, API_NOT_AUTHORISED, "the first message must be auth with the token"));
            c.closeWhenSent = true;
            return;
        }
        c.authorised = true;
        // An auth sent without an id still authorises; it just gets no reply.
        if (!request.notification)
            Queue(c, ApiResult(request.id, json{{"authorised", true}}));
        return;
    }
    // The handler may take its time (a read on the line); the clients'
    // queues stay free for Notify meanwhile. Run holds the lock around this
    // call, and only Run's thread adds or removes clients, so c stays.
    m_mutex.unlock();
    const ApiOutcome outcome = m_handler ? m_handler(request.method, request.params)
                                         : ApiOutcome{false, {}, API_METHOD_NOT_FOUND, "no such method"};
    m_mutex.lock();
    // A notification is carried out like a request, but its outcome is dropped, errors included.
    if (request.notification)
        return;
    // Notify may have marked c as closing while the lock was free; Queue then discards this reply.
    Queue(c, outcome.ok ? ApiResult(request.id, outcome.result) : ApiError(request.id, outcome.code, outcome.message));
}

void ApiServer::Accept()
{
    // The listening socket does not block, so this takes every waiting connection and ends when
    // accept4 has none left.
    for (;;) {
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int one = 1;
        // Sends small messages at once instead of holding them back to be joined with later ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Taken here, so Run must call Accept before it locks m_mutex itself: the mutex is not
        // recursive.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients[fd] = Client{};
    }
}

bool ApiServer::ReadFrom(int fd, Client& c)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0)
            return false;  // the client went away (or half-closed: nothing more will come)
        // Having nothing more to read is the normal way out and keeps the client; other errors
        // close it.
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        size_t start = 0;
        // Messages need not match reads: "ab" followed by "c\nd" gives the line "abc" and leaves
        // "d" in c.in for the next read.
        for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
            if (buffer[i] != '\n')
                continue;
            c.in.append(buffer + start, i - start);
            start = i + 1;
            std::string line;
            // Empties c.in before Handle runs, so the next line starts from nothing.
            line.swap(c.in);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Blank lines are skipped, and lines that follow a fatal error in the same buffer are
            // not carried out.
            if (!line.empty() && !c.closeWhenSent)
                Handle(c, line);
        }
        c.in.append(buffer + start, static_cast<size_t>(n) - start);
        // Bounds the unfinished line, so a client that never sends a line break cannot make c.in
        // grow without end.
        if (c.in.size() > API_MAX_MESSAGE) {
            c.in.clear();
            Queue(c, ApiError(nullptr, API_INVALID_REQUEST, "message longer than 1 MiB"));
            c.closeWhenSent = true;
        }
        if (c.closeWhenSent)
            return true;  // what is queued still goes out
    }
}

bool ApiServer::WriteTo(int fd, Client& c)
{
    while (!c.out.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would by default end the process.
        const ssize_t n = send(fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // The kernel may take only part of the text; the rest stays at the front of the queue, in
        // order.
        c.out.erase(0, static_cast<size_t>(n));
    }
    return !c.closeWhenSent;
}

void ApiServer::Run()
{
    std::vector<pollfd> fds;
    while (!m_stopping) {
        fds.clear();
        // The listener is entry 0 and the eventfd entry 1; clients start at 2, which the loop
        // below relies on.
        fds.push_back({m_listen, POLLIN, 0});
        fds.push_back({m_wake, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // POLLOUT is asked for only with something to send or a close pending. An idle socket
            // is nearly always writable, and poll would return at once every time.
            for (const auto& [fd, c] : m_clients)
                fds.push_back({fd, static_cast<short>(POLLIN | (c.out.empty() && !c.closeWhenSent ? 0 : POLLOUT)), 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN) {
            // One read resets the eventfd however many wakes came in. Doing it before the clients
            // are looked at means a later wake starts another round.
            uint64_t count = 0;
            (void)!read(m_wake, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN)
            Accept();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Clients just accepted are not in fds yet; the next poll covers them.
        for (size_t i = 2; i < fds.size(); ++i) {
            const int fd = fds[i].fd;
            auto found = m_clients.find(fd);
            if (found == m_clients.end())
                continue;
            bool keep = true;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                keep = ReadFrom(fd, found->second);
            found = m_clients.find(fd);  // Handle ran without the lock
            if (found == m_clients.end())
                continue;
            // Tests the client's state as well as poll's answer: replies go out in the same round,
            // and a client Notify dropped is closed even if its socket is not writable.
            if (keep && (fds[i].revents & POLLOUT || !found->second.out.empty() || found->second.closeWhenSent))
                keep = WriteTo(fd, found->second);
            if (!keep) {
                close(fd);
                m_clients.erase(found);
            }
        }
    }
}

std::string GenerateApiToken()
{
    uint8_t bytes[16];
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // A short read counts as a failure, so a token never holds bytes that were not filled.
    const bool ok = read(fd, bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
    close(fd);
    if (!ok)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (uint8_t b : bytes) {
        // High half first and leading zeros kept: 0x0F becomes "0f", so the length is always 32.
        token += digits[b >> 4];
        token += digits[b & 0xF];
    }
    return token;
}

std::string DefaultApiTokenPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A relative path is treated like an unset variable.
    if (runtime == nullptr || *runtime != '/')
        return {};
    return std::string(runtime) + "/tavrin/api-token";
}

int32_t WriteApiTokenFile(const std::string& path, const std::string& token, std::string* error)
{
    const size_t slash = path.rfind('/');
    // Only the last folder is made; its parents must exist. A file directly under the root, or a
    // bare file name, needs none.
    if (slash != std::string::npos && slash > 0) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = SystemReason(folder.c_str());
            return -1;
        }
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = SystemReason(path.c_str());
        return -1;
    }
    // An older file of the same name may have other rights: these are ours.
    const std::string text = token + "\n";
    // The rights are narrowed before the token is written, so it is never in a file that still has
    // wider ones.
    const bool ok = fchmod(fd, 0600) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!ok)
        *error = SystemReason(path.c_str());
    close(fd);
    return ok ? 0 : -1;
}
