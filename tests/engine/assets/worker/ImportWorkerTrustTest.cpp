// The import worker runs only from where the MCP bridge would be trusted: a
// worker program, or a folder on its way, that another user could change or
// swap refuses every import with a message naming it, and is never run.
#include "engine/assets/worker/ImportWorkerTrust.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/assets/worker/ImportWorkers.h"
#include "tests/support/TempDir.h"

namespace halvek {
namespace {

namespace fs = std::filesystem;

// Each case builds a fresh worker folder and asks importWorkerTrustProblem for its verdict. It
// then runs a real mesh import through ImportWorkers and checks both the message and whether the
// script ran.
TEST(ImportWorkerTrust, AWorkerOthersCouldChangeIsNeverRun) {
    // A user id other than the test's own. The chown calls below must succeed for it, so the test
    // needs the right to change owners.
    constexpr uid_t kOther = 4321;
    struct Case {
        const char* what;
        mode_t binMode;  // the worker's folder, "<dir>/pkg/bin"
        uid_t binOwner;
        mode_t pkgMode;  // the folder above it
        mode_t workerMode;
        uid_t workerOwner;
        bool throughLink;       // started as "<dir>/link/halvek-import-worker", link -> pkg/bin
        const char* refused;    // the problem after the named path, nullptr: it runs
        const char* named;      // below the test folder
    };
    // The effective user id is the owner the check expects, so cases that keep it pass on
    // ownership.
    const uid_t self = ::geteuid();
    const Case cases[] = {
        {"a closed folder", 0755, self, 0755, 0755, self, false, nullptr, ""},
        {"a sticky folder everybody may write", 01777, self, 0755, 0755, self, false, nullptr, ""},
        {"a folder everybody may write", 0777, self, 0755, 0755, self, false,
         " is writable by others without the sticky bit; chmod o-w it", "pkg/bin"},
        {"a folder above everybody may write", 0755, self, 0777, 0755, self, false,
         " is writable by others without the sticky bit; chmod o-w it", "pkg"},
        {"another user's folder", 0755, kOther, 0755, 0755, self, false,
         " belongs to user id 4321, not to this user; remove it or chown it", "pkg/bin"},
        {"another user's worker", 0755, self, 0755, 0755, kOther, false,
         " belongs to user id 4321, not to this user; remove it or chown it", "pkg/bin/halvek-import-worker"},
        {"a worker everybody may write", 0755, self, 0755, 0777, self, false, " is writable by others; chmod o-w it",
         "pkg/bin/halvek-import-worker"},
        {"a worker its group may write", 0755, self, 0755, 0775, self, false,
         " is writable by its group; chmod g-w it", "pkg/bin/halvek-import-worker"},
        {"reached through a link into a folder everybody may write", 0777, self, 0755, 0755, self, true,
         " is writable by others without the sticky bit; chmod o-w it", "pkg/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // The temporary folder is closed to group and others, so each verdict rests only on the
        // modes the case sets below it.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        const fs::path bin = dir / "pkg" / "bin";
        fs::create_directories(bin);
        const fs::path ran = dir / "ran";
        const fs::path worker = bin / kImportWorkerProgram;
        // The script touches `ran` and exits 1. The marker shows it was started, and the exit
        // makes a trusted run end as an importer failure rather than a mesh.
        test::writeFile(worker, "#!/bin/sh\ntouch '" + ran.string() + "'\nexit 1\n");
        ASSERT_EQ(::chmod(worker.c_str(), c.workerMode), 0);
        // A group id of -1 leaves the group unchanged, as chown defines it.
        ASSERT_EQ(::chown(worker.c_str(), c.workerOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chown(bin.c_str(), c.binOwner, static_cast<gid_t>(-1)), 0);
        ASSERT_EQ(::chmod(bin.c_str(), c.binMode), 0);
        ASSERT_EQ(::chmod((dir / "pkg").c_str(), c.pkgMode), 0);
        fs::path program = worker;
        // Through the link, the expected name is still "pkg/bin", so the folder is judged where
        // the link leads, not by the link's own path.
        if (c.throughLink) {
            fs::create_symlink(bin, dir / "link");
            program = dir / "link" / kImportWorkerProgram;
        }
        const fs::path model = dir / "tri.obj";
        test::writeFile(model, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");

        // For example "<dir>/pkg/bin is writable by others without the sticky bit; chmod o-w it".
        // An empty string means the case should run.
        const std::string problem = c.refused ? (dir / c.named).string() + c.refused : std::string();
        EXPECT_EQ(importWorkerTrustProblem(program), problem);
        {
            ImportWorkers workers;
            workers.settings.program = program;
            // The standby is asked for too, so starting one is covered by the final check on
            // `ran`.
            workers.settings.keepStandby = true;
            const FinishedImport done = workers.wait(ImportJobKind::Mesh, model.string());
            ASSERT_TRUE(std::holds_alternative<ImportFailureText>(done.record));
            const std::string& message = std::get<ImportFailureText>(done.record).message;
            // A refusal names the problem and then the model, after the fixed opening.
            if (c.refused) {
                EXPECT_EQ(message, "model refused: the import worker is not run, " + problem + ": " + model.string());
            } else {
                EXPECT_EQ(message, importerFailed(model.string()));
            }
        }
        // Checked once the workers are gone: the marker exists exactly when the case is trusted.
        // So a refused program was never started, not even as a standby.
        EXPECT_EQ(fs::exists(ran), c.refused == nullptr);
    }
}

} // namespace
} // namespace halvek
