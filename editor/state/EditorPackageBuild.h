// The background game-packaging job: target folder, options, the worker thread
// running the external build command and the three values it reports through.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>

#include "editor/state/PackageLogView.h"

namespace halvek {

struct EditorPackageBuild {
    EditorPackageBuild() = default;
    // A build still running delays the end of the program until it finishes.
    ~EditorPackageBuild();
    EditorPackageBuild(const EditorPackageBuild&) = delete;
    EditorPackageBuild& operator=(const EditorPackageBuild&) = delete;

    std::optional<std::filesystem::path> targetFolder;
    bool includeFsr = true;
    bool includeDlss = true;
    bool makeZip = true;
    std::filesystem::path logPath;
    // What the window shows of the log at logPath; main thread only.
    PackageLogView log;

    // Written by the worker: the exit code first, then running cleared, then finished set.
    std::atomic<bool> running{false};
    std::atomic<bool> finished{false};
    std::atomic<std::int32_t> exitCode{0};

    // Joins the worker (after saying so when it is still running). Safe to call twice.
    void join();

    std::jthread worker;
};

} // namespace halvek
