// editor.status through halvek-mcp's dispatcher and the bridge files while
// the editor's frame is held up (400 ms a frame, as a frame drawing millions
// of triangles on a CPU device), answered by the frame alone or with the
// status answerer beside it: p50, p95 and longest wait in milliseconds. And
// what the frame's pass over an empty inbox costs, with and without the board
// it leaves the status on.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "editor/bridge/McpBridge.h"
#include "editor/bridge/McpStatusAnswerer.h"
#include "editor/state/EditorState.h"
#include "engine/core/McpBridgeFolders.h"
#include "mcp/McpDispatcher.h"
#include "tests/support/FakeRenderBackend.h"

namespace {

namespace fs = std::filesystem;
using halvek::mcp::json;
using Clock = std::chrono::steady_clock;

// An editor state with a bridge of its own under a fresh folder.
struct BenchEditor {
    explicit BenchEditor(const char* name, bool withBoard)
        : root(fs::temp_directory_path() / ("halvek-status-bench-" + std::to_string(::getpid()) + "-" + name)) {
        state.mcpRoot = root / "runtime" / "mcp";
        halvek::createMcpBridgeFolders(state.mcpRoot);
        state.backend = std::make_unique<halvek::test::FakeRenderBackend>();
        if (withBoard) state.mcpStatusBoard = std::make_shared<halvek::McpStatusBoard>();
    }
    ~BenchEditor() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    fs::path root;
    halvek::EditorState state;
};

void BM_StatusWhileTheFrameIsHeldUp(benchmark::State& state) {
    const bool answerer = state.range(0) != 0;
    BenchEditor editor("held", answerer);
    std::unique_ptr<halvek::McpStatusAnswerer> statusAnswerer;
    if (answerer) {
        statusAnswerer = std::make_unique<halvek::McpStatusAnswerer>(editor.state.mcpRoot, editor.state.mcpStatusBoard);
        statusAnswerer->start();
    }
    std::atomic<bool> done{false};
    std::thread frames([&] {
        while (!done.load()) {
            halvek::McpBridge::processInbox(editor.state);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    });
    const json message =
        json::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"editor.status"}})");
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::optional<json> answer = halvek::mcp::dispatchJsonRpc(editor.root, message);
        milliseconds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!answer || (*answer)["result"].value("isError", true)) {
            state.SkipWithError("the editor did not answer");
            break;
        }
        // Asked at a different point of the frame each time.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds.size() * 137 % 400));
    }
    done = true;
    frames.join();
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty()) {
        state.counters["p50_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["p95_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 95 / 100)];
        state.counters["max_ms"] = milliseconds.back();
    }
}
BENCHMARK(BM_StatusWhileTheFrameIsHeldUp)
    ->ArgName("answerer")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(24)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_InboxPassOfAFrame(benchmark::State& state) {
    BenchEditor editor("pass", state.range(0) != 0);
    for (auto _ : state) halvek::McpBridge::processInbox(editor.state);
}
BENCHMARK(BM_InboxPassOfAFrame)->ArgName("board")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
