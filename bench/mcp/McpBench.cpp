// halvek-mcp benchmarks: "tools/list" over HTTP with one connection per
// request, and the round trip of "tools/call" against a fake editor that
// answers at once (p50 and p95 in milliseconds).
#include "mcp/McpDispatcher.h"
#include "mcp/McpHttpServer.h"

#include "tests/mcp/FakeEditor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using halvek::mcp::json;

// The process id and name keep concurrent runs, and the two benchmarks, in separate directories.
// Both inbox and outbox exist before any request is made.
fs::path benchRoot(const char* name) {
    fs::path root = fs::temp_directory_path() / ("halvek-mcp-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(root / "runtime/mcp/inbox");
    fs::create_directories(root / "runtime/mcp/outbox");
    return root;
}

// One exchange on a fresh connection; the number of answer bytes.
std::size_t exchange(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect returns 0, the same as an empty answer, so the caller treats both as no
    // answer.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return 0;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::size_t total = 0;
    char chunk[16384];
    // Reading continues until the server closes its end (recv returns 0) or recv fails, so the
    // count covers the whole answer.
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return total;
}

void BM_HttpToolsList(benchmark::State& state) {
    // The root, the listener and the server thread are made once per process and shared by every
    // run and repetition. The detached thread is never stopped.
    static const fs::path root = benchRoot("http");
    static halvek::net::TcpListener listener;
    static const bool started = [] {
        // Port 0 lets the system choose a free port, which listener.port() reports afterwards.
        if (listener.listenLoopback(0, 16) != halvek::net::TcpListener::ListenStatus::Ok) {
            return false;
        }
        std::thread([] {
            halvek::net::TcpListener* const listeners[] = {&listener};
            halvek::mcp::serveHttpForever(listeners, root, halvek::mcp::HttpServerLimits{}, std::cerr);
        }).detach();
        return true;
    }();
    if (!started) {
        state.SkipWithError("cannot listen");
        return;
    }
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
    const std::string request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    for (auto _ : state) {
        if (exchange(listener.port(), request) == 0) {
            state.SkipWithError("no answer");
            return;
        }
    }
    state.counters["requests_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Real time includes the wait on the server thread, which the client's CPU time would not show.
BENCHMARK(BM_HttpToolsList)->UseRealTime();

void BM_ToolCallRoundTrip(benchmark::State& state) {
    const fs::path root = benchRoot("bridge");
    halvek::test::FakeEditor editor(root);
    const json message = json::parse(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"editor.status"}})");
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Only the dispatch call is timed, not setting up the message.
        std::optional<json> answer = halvek::mcp::dispatchJsonRpc(root, message);
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        benchmark::DoNotOptimize(answer);
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty()) {
        // The p50 is the middle element after sorting. The p95 index is size × 95 / 100, capped at
        // the last element: 100 samples give index 95, and 10 give 9.
        state.counters["p50_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["p95_ms"] = milliseconds[std::min(milliseconds.size() - 1, milliseconds.size() * 95 / 100)];
    }
    // The error_code overload keeps a failed removal from throwing at the end of a run.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_ToolCallRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
