// A stand-in chat-completions server for tests: listens on 127.0.0.1 in a
// thread, records the exact bytes of every request and answers each
// connection with the next reply of its table.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvek::test {

struct FakeReply {
    std::string bytes;         // the whole reply, head and body, sent as it stands
    bool keepOpen = false;     // keep the connection open until the client closes it
    std::size_t sliceBytes = 0;  // > 0: send in slices of this size, with short pauses
};

// A 200 reply with a JSON body whose message content is the given (already
// escaped) JSON string text, framed by Content-Length.
FakeReply chatReply(const std::string& escapedContent);

class FakeChatServer {
public:
    // Port 0 picks a free port. Replies are used in order; the last repeats.
    FakeChatServer(std::vector<FakeReply> replies, std::uint16_t port = 0);
    ~FakeChatServer();
    FakeChatServer(const FakeChatServer&) = delete;
    FakeChatServer& operator=(const FakeChatServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string endpoint(const std::string& path = "/v1/chat/completions") const;

    // Exact request bytes, one entry per connection served so far.
    std::vector<std::string> requests() const;

private:
    void serve();
    void serveOne(int fd, const FakeReply& reply);

    std::vector<FakeReply> replies_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// The body of a recorded request (what follows the blank line of its head).
std::string requestBody(const std::string& request);

} // namespace halvek::test
