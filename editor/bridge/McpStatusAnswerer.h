// Answers the bridge's "status" requests while the editor's frame is held up
// (a long wait for the GPU, a large mesh placed): on a thread of its own, with
// what the frame's last pass over the inbox left on the board.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace halvek {

// What the frame shares with the status answerer. The inbox is taken from
// under `inbox` only: the frame holds it for its whole pass, and publishes
// the status answer of what that pass left before it lets go, so that a
// status answered after any other answer of the pass tells what that one did.
struct McpStatusBoard {
    std::mutex inbox;
    // The answer a status request gets, as written; empty until the first pass.
    std::string answer;
    // When the frame's last pass ended.
    std::chrono::steady_clock::time_point lastPass{};
};

class McpStatusAnswerer {
public:
    // The frame counts as held up once it has not passed over the inbox for
    // this long: about three frames of a loaded machine, well inside what an
    // MCP client waits.
    static constexpr std::chrono::milliseconds kQuietAfter{100};
    // How often the thread looks whether the frame is held up.
    static constexpr std::chrono::milliseconds kLookEvery{20};

    McpStatusAnswerer(std::filesystem::path mcpRoot, std::shared_ptr<McpStatusBoard> board,
                      std::chrono::milliseconds quietAfter = kQuietAfter);
    // Stops the thread; a look under way is finished first.
    ~McpStatusAnswerer();
    McpStatusAnswerer(const McpStatusAnswerer&) = delete;
    McpStatusAnswerer& operator=(const McpStatusAnswerer&) = delete;

    // Looks every kLookEvery until the answerer is destroyed.
    void start();

    // One look, as of `now`: when the frame's last pass ended at least
    // `quietAfter` before, takes the status requests of the inbox (up to as
    // many new files as a frame takes) and answers each from the board.
    // Every other entry is the frame's: a request for anything else, one
    // that cannot be read or parsed, a file that is not this user's alone.
    // Such a file is read once, not again until it changes. Nothing is taken
    // while the bridge folders are not the owner's only. Returns the
    // requests answered; never throws.
    std::size_t look(std::chrono::steady_clock::time_point now);

private:
    void run();

    // A request file left to the frame, as it was when it was read.
    struct Seen {
        std::uint64_t inode = 0;
        std::filesystem::file_time_type modified{};
    };

    std::filesystem::path mcpRoot_;
    std::shared_ptr<McpStatusBoard> board_;
    std::chrono::milliseconds quietAfter_;
    std::map<std::string, Seen> leftToFrame_;

    std::mutex stopLock_;
    std::condition_variable stopped_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace halvek
