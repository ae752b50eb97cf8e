// Native open-file, save-file and open-folder dialogs. Each dialog runs the
// `zenity` program (an argument vector, never a shell) on a worker thread of
// its own and answers through a callback of the same shape as SDL3's dialog
// callback: the chosen paths ending with a null entry, a list whose first
// entry is null for a cancel, or a null list for a failure, whose text
// `fileDialogError` then gives on the answering thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvek {

using DialogFileCallback = void (*)(void* userdata, const char* const* filelist, int filter);

// One file-type filter: a display name and extensions separated by ';'
// ("fwscene", "png;jpg"), or "*" for every file.
struct DialogFileFilter {
    const char* name = nullptr;
    const char* pattern = nullptr;
};

enum class FileDialogKind { OpenFile, SaveFile, OpenFolder };

struct NativeFileDialogOptions {
    // The dialog program, looked up on PATH when it holds no '/'.
    std::string program = "zenity";
    // Answer with a failure at once when no X11 or Wayland display is set
    // (the program could not show a window and would look like a cancel).
    bool needsDisplay = true;
};

// The whole argument vector (program first) for one dialog.
std::vector<std::string> dialogArguments(const std::string& program, FileDialogKind kind,
                                         const DialogFileFilter* filters, int filterCount,
                                         const char* defaultLocation, bool allowMany);

// The failure text of the last dialog that failed on the calling thread; valid
// inside the callback of a failed dialog. Empty when there is none.
const char* fileDialogError();

// Owns the dialog threads. Destroying it (or `shutdown`) ends every dialog
// still open, terminating the process it started, and joins the threads; no
// callback runs after that, so the callbacks' user data only has to outlive
// this object.
class NativeFileDialogs {
public:
    NativeFileDialogs();
    explicit NativeFileDialogs(NativeFileDialogOptions options);
    ~NativeFileDialogs();
    NativeFileDialogs(const NativeFileDialogs&) = delete;
    NativeFileDialogs& operator=(const NativeFileDialogs&) = delete;

    // The filter list and texts are copied before these return.
    void showOpenFileDialog(DialogFileCallback callback, void* userdata, const DialogFileFilter* filters,
                            int filterCount, const char* defaultLocation, bool allowMany);
    void showSaveFileDialog(DialogFileCallback callback, void* userdata, const DialogFileFilter* filters,
                            int filterCount, const char* defaultLocation);
    void showOpenFolderDialog(DialogFileCallback callback, void* userdata, const char* defaultLocation,
                              bool allowMany);

    // Ends the open dialogs without answering and joins their threads; later
    // dialogs answer with a failure.
    void shutdown();

    // Dialogs whose thread has not finished yet.
    std::size_t openDialogs() const;

private:
    struct Job;
    void start(FileDialogKind kind, DialogFileCallback callback, void* userdata, const DialogFileFilter* filters,
               int filterCount, const char* defaultLocation, bool allowMany);
    void run(Job& job, std::vector<std::string> arguments, bool allowMany, DialogFileCallback callback,
             void* userdata);
    void reapFinishedLocked();

    NativeFileDialogOptions options_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;  // guards jobs_
    std::list<std::unique_ptr<Job>> jobs_;
};

} // namespace halvek
