// A stand-in for the live editor's side of the MCP bridge: a thread that takes
// request files from runtime/mcp/inbox, answers each one into
// runtime/mcp/outbox by write-then-rename and deletes the request.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace halvek::test {

class FakeEditor {
public:
    using Answer = std::function<nlohmann::json(const nlohmann::json& request)>;

    // Answers every request with {"ok": true, "op": <op>, "args": <args>}.
    static nlohmann::json echo(const nlohmann::json& request);

    FakeEditor(std::filesystem::path projectRoot, Answer answer = echo,
               std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~FakeEditor();
    FakeEditor(const FakeEditor&) = delete;
    FakeEditor& operator=(const FakeEditor&) = delete;

    // Every request taken so far, in the order taken.
    std::vector<nlohmann::json> requests() const;

private:
    void run();

    std::filesystem::path root_;
    Answer answer_;
    std::chrono::milliseconds delay_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> requests_;
    std::thread thread_;
};

} // namespace halvek::test
