// tools/call "editor.status" through halvek-mcp's dispatcher and the bridge
// files: answered by a live halvek-editor (its own process, drawing on the
// machine's Vulkan driver at its 120 fps cap) or, as the yardstick, by a fake
// editor thread that answers at once. p50 and p95 in milliseconds.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "mcp/McpDispatcher.h"
#include "tests/mcp/FakeEditor.h"

namespace {

namespace fs = std::filesystem;
using halvek::mcp::json;

fs::path benchRoot(const char* name) {
    fs::path root = fs::temp_directory_path() / ("halvek-bridge-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(root / "runtime/mcp/inbox");
    fs::create_directories(root / "runtime/mcp/outbox");
    return root;
}

void timeRoundTrips(benchmark::State& state, const fs::path& root) {
    const json message =
        json::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"editor.status"}})");
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::optional<json> answer = halvek::mcp::dispatchJsonRpc(root, message);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!answer || (*answer)["result"].value("isError", true)) {
            state.SkipWithError("the editor did not answer");
            return;
        }
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty()) {
        state.counters["p50_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["p95_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 95 / 100)];
    }
}

void BM_ToolCallFakeEditor(benchmark::State& state) {
    const fs::path root = benchRoot("fake");
    {
        halvek::test::FakeEditor editor(root);
        timeRoundTrips(state, root);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_ToolCallFakeEditor)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ToolCallLiveEditor(benchmark::State& state) {
    // A copy of the program beside "assets" and "docs" makes the folder its
    // engine root, so the bridge folders are ours.
    const fs::path root = benchRoot("live");
    fs::create_directories(root / "assets");
    fs::create_directories(root / "docs");
    fs::copy_file(HALVEK_EDITOR_PROGRAM, root / "halvek-editor", fs::copy_options::overwrite_existing);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        if (::chdir(root.c_str()) != 0) ::_exit(127);
        ::execl((root / "halvek-editor").c_str(), "halvek-editor", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The editor answers its first request once its run loop is up.
    const json warmUp =
        json::parse(R"({"jsonrpc":"2.0","id":0,"method":"tools/call","params":{"name":"editor.status"}})");
    bool ready = false;
    for (int i = 0; i < 3 && !ready; ++i) {
        std::optional<json> answer = halvek::mcp::dispatchJsonRpc(root, warmUp);
        ready = answer && !(*answer)["result"].value("isError", true);
    }
    if (ready) {
        timeRoundTrips(state, root);
    } else {
        state.SkipWithError("halvek-editor did not start (run under scripts/gpu-test.sh)");
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_ToolCallLiveEditor)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
