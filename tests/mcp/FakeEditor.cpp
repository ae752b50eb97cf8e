// Polling loop of the fake editor used by the bridge tests and benchmarks.
#include "tests/mcp/FakeEditor.h"

#include "engine/core/McpBridgeFolders.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

namespace halvek::test {

namespace fs = std::filesystem;

// Missing fields fall back to defaults: a request without "op" is echoed with "" and one without
// "args" with an empty object, so the reply always carries all three keys.
nlohmann::json FakeEditor::echo(const nlohmann::json& request) {
    return {{"ok", true}, {"op", request.value("op", "")}, {"args", request.value("args", nlohmann::json::object())}};
}

FakeEditor::FakeEditor(fs::path projectRoot, Answer answer, std::chrono::milliseconds delay)
    : root_(std::move(projectRoot)), answer_(std::move(answer)), delay_(delay) {
    // The folders are made before the thread starts, so its first pass can already list the inbox.
    createMcpBridgeFolders(root_ / "runtime" / "mcp");
    thread_ = std::thread([this] { run(); });
}

FakeEditor::~FakeEditor() {
    // The loop checks stop_ only between passes, so the destructor waits out the pass in progress,
    // including the delay for each request it holds.
    stop_ = true;
    thread_.join();
}

std::vector<nlohmann::json> FakeEditor::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeEditor::run() {
    const fs::path inbox = root_ / "runtime" / "mcp" / "inbox";
    const fs::path outbox = root_ / "runtime" / "mcp" / "outbox";
    while (!stop_) {
        std::vector<fs::path> waiting;
        std::error_code ec;
        // The error_code form keeps a missing or unreadable inbox from throwing: listing stops at
        // the first error and the pass handles what it collected.
        for (fs::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file() && it->path().extension() == ".json") {
                waiting.push_back(it->path());
            }
        }
        std::sort(waiting.begin(), waiting.end());
        for (const fs::path& file : waiting) {
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            in.close();
            // Parsing without exceptions turns empty or partial text into a non-object; such a
            // file stays in the inbox and is read again on the next pass.
            nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
            if (!request.is_object()) {
                continue; // withdrawn by its sender while we listed the inbox
            }
            {
                // Recorded before the answer goes out, so a caller that has its
                // answer always finds its request here.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            if (delay_.count() > 0) {
                std::this_thread::sleep_for(delay_);
            }
            nlohmann::json answer = answer_(request);
            // Without a request_id the file's stem names the answer, so inbox/abc.json is answered
            // as outbox/abc.json.
            const std::string id = request.value("request_id", file.stem().string());
            const fs::path target = outbox / (id + ".json");
            const fs::path temporary = outbox / (id + ".json.tmp");
            {
                // The stream closes at the end of this block, so the text is flushed before the
                // rename makes it visible under its final name.
                std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
                out << answer.dump();
            }
            fs::rename(temporary, target, ec);
            // Errors from both calls are ignored; the request is removed only after its answer has
            // been put in place.
            fs::remove(file, ec);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace halvek::test
