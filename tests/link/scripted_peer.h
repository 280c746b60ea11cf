// A target played by the test on a real pseudo-terminal: a thread reads the
// read-memory requests from the master side and answers each as the test's
// script says, from a memory whose every byte is a known function of its
// address.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// The peer's memory: byte at address a.
uint8_t PeerByte(uint32_t address);
Bytes PeerBytes(uint32_t address, uint32_t size);

struct PeerRequest {
    uint32_t address = 0;
    uint16_t size = 0;
    int index = 0;  // 0 for the first request the peer has seen
};

// What the peer writes for one request: runs of bytes, each after a pause.
struct PeerChunk {
    int delayMs = 0;
    Bytes bytes;
};
using PeerScript = std::function<std::vector<PeerChunk>(const PeerRequest& request)>;

// A reply frame with the given data, built by the request's checksum rule;
// the frame's bytes can then be spoiled by the caller.
Bytes ReplyFrameFor(const Bytes& data);
// The well-formed reply to request from the peer's memory.
Bytes GoodReply(const PeerRequest& request);

class ScriptedPeer {
public:
    explicit ScriptedPeer(PeerScript script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    const std::string& Path() const { return path_; }  // the slave, for Connection::Open
    bool Ready() const { return master_ >= 0; }
    std::vector<PeerRequest> Requests() const;
    // Writes bytes nobody asked for.
    void Inject(const Bytes& bytes);
    // Closes the master: the slave side sees a hang-up.
    void HangUp();

private:
    void Run();

    PeerScript script_;
    int master_ = -1;
    int slave_ = -1;  // held so the path stays valid between clients
    int stop_ = -1;   // eventfd that ends Run
    std::string path_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<PeerRequest> requests_;
};
