// The automation API's server: newline-delimited JSON-RPC 2.0 on a TCP
// socket, on loopback unless told otherwise, for several clients at once.
//
// Access: the first message on a connection must be
//   {"jsonrpc":"2.0","id":1,"method":"auth","params":{"token":"..."}}
// with the token; anything else gets an error and the connection closes.
// No method runs before that.
//
// A client that does not read its responses and notifications is not
// waited for: when its queue passes maxQueuedBytes it is dropped, with the
// reason counted, and nobody else is held up. A message longer than
// API_MAX_MESSAGE closes its connection after the error.
//
// Threads: the server runs on a thread of its own; the handler runs there,
// one call at a time. Start, Stop and the accessors run on the owner's
// thread; Notify may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

struct ApiOutcome {
    bool ok = true;
    nlohmann::json result;  // when ok
    int code = 0;           // otherwise: the JSON-RPC error
    std::string message;
};

using ApiHandler = std::function<ApiOutcome(const std::string& method, const nlohmann::json& params)>;

struct ApiServerOptions {
    std::string address = "127.0.0.1";  // a numeric IPv4 address
    uint16_t port = 0;                  // 0: a free port
    std::string token;                  // required; Start refuses an empty one
    size_t maxQueuedBytes = 4u << 20;   // per client
};

class ApiServer {
public:
    ApiServer() = default;
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    // Listens and starts the thread. Returns 0, or -1 with *error (the
    // system's reason for a socket that cannot be made, or a missing token).
    int32_t Start(const ApiServerOptions& options, ApiHandler handler, std::string* error);
    void Stop();

    uint16_t Port() const { return m_port; }

    // Sends a notification to every client that has authorised.
    void Notify(const std::string& method, const nlohmann::json& params);

    size_t Clients() const;
    uint64_t DroppedSlowClients() const { return m_droppedSlow.load(); }

private:
    struct Client {
        std::string in;                 // bytes of the message being received
        std::string out;                // bytes queued to send
        bool authorised = false;
        bool closeWhenSent = false;
    };

    void Run();
    void Accept();
    // Returns false when the client is to be closed now.
    bool ReadFrom(int fd, Client& c);
    bool WriteTo(int fd, Client& c);
    void Handle(Client& c, const std::string& line);
    void Queue(Client& c, const std::string& text);
    void Wake();

    ApiServerOptions m_options;
    ApiHandler m_handler;
    int m_listen = -1;
    int m_wake = -1;  // eventfd: Notify and Stop
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<uint64_t> m_droppedSlow{0};

    mutable std::mutex m_mutex;  // guards m_clients
    std::map<int, Client> m_clients;
};

// 128 random bits as 32 hex digits, from the kernel's generator; empty when
// it cannot be read.
std::string GenerateApiToken();

// $XDG_RUNTIME_DIR/tavrin/api-token, or empty when XDG_RUNTIME_DIR is not
// set (then the caller must be given a --token-file).
std::string DefaultApiTokenPath();

// Writes token to path, readable and writable by the user only (its folder
// is made 0700 when missing); a symlink at path is refused. Returns 0, or
// -1 with *error.
int32_t WriteApiTokenFile(const std::string& path, const std::string& token, std::string* error);
