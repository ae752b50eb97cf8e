// halvek-cli as a program: a script of runs in one temporary folder, each with
// its exit code and exact output; JSON lines are checked with jq.
#include "platform/confine/ProcessConfinement.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using halvek::test::TempDir;

namespace {

// What one run of the program gave: its exit code, its standard output, and the standard error
// read back from a file.
struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Single-quotes a string for the shell: inside single quotes every byte is literal except the
// quote itself, which is closed, given as an escaped quote and reopened, so it's becomes
// 'it'\''s'. Arguments with spaces, quotes or control bytes reach the program unchanged.
std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q.append("'\\''");
        else
            q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

// Builds one shell line: cd into the folder, then the env text unquoted so it can hold several
// NAME=value words that apply to this command only, then the quoted program path and arguments.
// Standard error goes to a file, which keeps it apart from r.output.
CliRun runCli(const std::filesystem::path& folder, const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmd = "cd ";
    cmd += shellQuote(folder.string());
    cmd += " && ";
    cmd += env;
    cmd += ' ';
    cmd += shellQuote(halvek::test::binaryDir() + "/bin/halvek-cli");
    for (const auto& a : args) {
        cmd += ' ';
        cmd += shellQuote(a);
    }
    // The stderr file sits in the run folder and is removed after reading, so tests that check a
    // folder for leftover files do not see it; a run that writes nothing to stderr yields an empty
    // string.
    const auto errFile = folder / ".stderr";
    cmd += " 2>";
    cmd += shellQuote(errFile.string());
    const auto r = halvek::test::runCommand(cmd);
    CliRun run{r.exitCode, r.output, halvek::test::readFile(errFile)};
    std::filesystem::remove(errFile);
    return run;
}

// Valid JSON in valid UTF-8 with no raw control character: jq checks the
// syntax, Python's strict decoder the UTF-8 (jq lets broken bytes through).
bool validJson(const std::string& line) {
    // Each check writes the line to its own temporary file for the tools to read.
    TempDir dir;
    halvek::test::writeFile(dir / "line.json", line);
    const std::string file = shellQuote((dir / "line.json").string());
    // Every byte but the last one, the newline the program ends each line with, must be at least
    // 0x20 and not DEL; a raw control byte inside the text fails here before any tool is run.
    for (const char c : line.substr(0, line.size() - 1)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    // jq -e checks the syntax, and Python's strict UTF-8 decode exits nonzero on any invalid byte;
    // with && the decode runs only when jq succeeded.
    return halvek::test::runCommand("jq -e . " + file + " >/dev/null 2>&1").exitCode == 0 &&
           halvek::test::runCommand("python3 -c 'import sys; open(sys.argv[1], \"rb\").read().decode(\"utf-8\")' " + file +
                                    " >/dev/null 2>&1")
                   .exitCode == 0;
}

// The usage text the program prints on standard output, both with no arguments (exit 0) and when a
// command is unknown, differs in case or lacks arguments (exit 1), as the first steps show.
const std::string kUsage = "Halvek Engine CLI\nCommands:\n  doctor [--json]\n  project info [--json]\n"
                           "  scene create <file> <scene-name>\n  scene validate <file> [--json]\n"
                           "  scene list <file> [--json]\n  scene add <file> <entity>\n"
                           "  scene remove <file> <entity>\n  scene set-pos <file> <entity> <x> <y> <z>\n";

// One scripted run: its arguments, and the exact exit code, standard output and standard error it
// must give.
struct Step {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
};

} // namespace

// Runs the steps below in one temporary folder; folder is made first so that creating a scene at
// that path fails with code 3 instead of making one.
TEST(CliProgram, Script) {
    TempDir dir;
    std::filesystem::create_directories(dir / "folder");
    // The steps share the folder and run in order, so each sees the files left by the ones before
    // it, and later ids and positions follow from that sequence. Exit codes seen: 1 with the usage
    // text, 2 for a coordinate that does not parse or a file that cannot be opened, 3 for a name
    // that already exists or is not found. set-pos on missing.fwscene reports the bad number, so
    // coordinates are checked before the file is opened. The inf/nan step stays last because the
    // check after the loop depends on it.
    const std::vector<Step> steps = {
        {{}, 0, kUsage, ""},
        {{"nothing"}, 1, kUsage, ""},
        {{"DOCTOR"}, 1, kUsage, ""},
        {{"scene"}, 1, kUsage, ""},
        {{"--json"}, 1, kUsage, ""},
        {{"scene", "create", "s.fwscene"}, 1, kUsage, ""},
        {{"scene", "set-pos", "s.fwscene", "e", "1", "2"}, 1, kUsage, ""},
        {{"project"}, 1, kUsage, ""},
        {{"scene", "create", "folder", "X"}, 3, "", "Scene already exists: folder\n"},
        {{"scene", "create", "a/b/c.fwscene", "Deep", "extra"}, 0, "[OK] Created scene: Deep -> a/b/c.fwscene\n", ""},
        {{"scene", "create", "s.fwscene", "My \"Scene\""}, 0, "[OK] Created scene: My \"Scene\" -> s.fwscene\n", ""},
        {{"scene", "create", "s.fwscene", "Again"}, 3, "", "Scene already exists: s.fwscene\n"},
        {{"scene", "validate", "s.fwscene"}, 0, "[OK] Scene valid: My \"Scene\" entities=0\n", ""},
        {{"scene", "validate", "s.fwscene", "--json"}, 0, "{\"ok\":true,\"scene\":\"My \\\"Scene\\\"\",\"entities\":0}\n", ""},
        {{"scene", "list", "s.fwscene"}, 0, "Scene: My \"Scene\"\n", ""},
        {{"scene", "list", "s.fwscene", "--json"}, 0, "{\"scene\":\"My \\\"Scene\\\"\",\"entities\":[]}\n", ""},
        {{"scene", "add", "s.fwscene", "Box"}, 0, "[OK] Added entity: Box\n", ""},
        {{"scene", "add", "s.fwscene", "box"}, 0, "[OK] Added entity: box\n", ""},
        {{"scene", "add", "s.fwscene", "Box "}, 0, "[OK] Added entity: Box \n", ""},
        {{"scene", "add", "s.fwscene", "Box"}, 3, "", "Entity already exists: Box\n"},
        {{"scene", "add", "s.fwscene", "Tab\\Name"}, 0, "[OK] Added entity: Tab\\Name\n", ""},
        {{"scene", "set-pos", "s.fwscene", "Box", "1.5", "0.1", "-0"}, 0, "[OK] Box position=1.5,0.1,-0\n", ""},
        {{"scene", "set-pos", "s.fwscene", "box", "1234567", "1e-5", "100000"}, 0,
         "[OK] box position=1.23457e+06,1e-05,100000\n", ""},
        // Each coordinate is read whole, z first; the first that is not a number is named.
        {{"scene", "set-pos", "s.fwscene", "Box", "abc", "0", "0"}, 2, "", "x is not a number: abc\n"},
        {{"scene", "set-pos", "s.fwscene", "Box", "1.5abc", "0", "0"}, 2, "", "x is not a number: 1.5abc\n"},
        {{"scene", "set-pos", "s.fwscene", "Box", "5junk", "2e", "3x"}, 2, "", "z is not a number: 3x\n"},
        {{"scene", "set-pos", "s.fwscene", "Box", "5", "2e", "3"}, 2, "", "y is not a number: 2e\n"},
        {{"scene", "set-pos", "s.fwscene", "Box", "5", "2", "3 "}, 2, "", "z is not a number: 3 \n"},
        {{"scene", "set-pos", "s.fwscene", "Box", "", "2", "3"}, 2, "", "x is not a number: \n"},
        {{"scene", "set-pos", "s.fwscene", "Box", "1\x1b[2J", "2", "3"}, 2, "", "x is not a number: 1\\u001b[2J\n"},
        {{"scene", "set-pos", "s.fwscene", "Box", "abc", "0", "1e999"}, 2, "", "z is out of range: 1e999\n"},
        {{"scene", "set-pos", "missing.fwscene", "Box", "abc", "0", "0"}, 2, "", "x is not a number: abc\n"},
        {{"scene", "set-pos", "s.fwscene", "Nobody", "1", "2", "3"}, 3, "", "Entity not found: Nobody\n"},
        {{"scene", "list", "s.fwscene"}, 0,
         "Scene: My \"Scene\"\n1\tBox\t1.5,0.1,-0\n2\tbox\t1.23457e+06,1e-05,100000\n3\tBox \t0,0,0\n4\tTab\\Name\t0,0,0\n", ""},
        {{"scene", "list", "s.fwscene", "--json"}, 0,
         "{\"scene\":\"My \\\"Scene\\\"\",\"entities\":[{\"id\":1,\"name\":\"Box\",\"position\":[1.5,0.1,-0]},"
         "{\"id\":2,\"name\":\"box\",\"position\":[1.23457e+06,1e-05,100000]},"
         "{\"id\":3,\"name\":\"Box \",\"position\":[0,0,0]},"
         "{\"id\":4,\"name\":\"Tab\\\\Name\",\"position\":[0,0,0]}]}\n",
         ""},
        {{"scene", "remove", "s.fwscene", "Nobody"}, 3, "", "Entity not found: Nobody\n"},
        {{"scene", "remove", "s.fwscene", "box"}, 0, "[OK] Removed entity: box\n", ""},
        {{"scene", "validate", "s.fwscene", "--json"}, 0, "{\"ok\":true,\"scene\":\"My \\\"Scene\\\"\",\"entities\":3}\n", ""},
        {{"scene", "validate", "missing.fwscene", "--json"}, 2,
         "{\"ok\":false,\"error\":\"Cannot open scene: missing.fwscene\"}\n", ""},
        {{"scene", "validate", "missing.fwscene"}, 2, "", "Cannot open scene: missing.fwscene\n"},
        {{"scene", "list", "missing.fwscene", "--json"}, 2, "", "Cannot open scene: missing.fwscene\n"},
        {{"scene", "validate", "--json"}, 2, "{\"ok\":false,\"error\":\"Cannot open scene: --json\"}\n", ""},
        // A coordinate that is not finite is written as null in JSON.
        {{"scene", "set-pos", "s.fwscene", "Box", "inf", "nan", "-inf"}, 0, "[OK] Box position=inf,nan,-inf\n", ""},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        std::ostringstream trace;
        trace << "step " << i << ":";
        for (const auto& a : s.args) trace << " [" << a << "]";
        // The trace names the step's index and each argument in brackets, so a failure shows which
        // step it was and makes empty or space-ended arguments visible.
        SCOPED_TRACE(trace.str());
        const CliRun r = runCli(dir.path(), s.args);
        EXPECT_EQ(r.code, s.code);
        EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(r.err, s.err);
        // Only output that starts with a brace is JSON, and only that is checked for syntax,
        // control bytes and UTF-8.
        if (!r.out.empty() && r.out[0] == '{') {
            EXPECT_TRUE(validJson(r.out)) << r.out;
        }
    }
    // The nested create step made its missing parent folders a and a/b.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "a/b/c.fwscene"));

    // The last step set Box to inf, nan and -inf; JSON has no such numbers, so the listing must
    // write each as null and still parse.
    const CliRun list = runCli(dir.path(), {"scene", "list", "s.fwscene", "--json"});
    EXPECT_NE(list.out.find("\"position\":[null,null,null]"), std::string::npos) << list.out;
    EXPECT_TRUE(validJson(list.out)) << list.out;
}

// A shared scene whose names carry terminal controls: the text output shows
// them escaped, so the only bytes below 0x20 it prints are its own line feeds
// and column tabs; the JSON output escapes them too and stays valid JSON in
// UTF-8 (a byte that is not UTF-8 becomes U+FFFD).
TEST(CliProgram, NamesNeverReachTheTerminalRaw) {
    TempDir dir;
    // A scene written by hand in the FWSCENE 7 format whose names hold escape sequences, BEL, CR,
    // DEL, a tab, the C1 byte 0x9b both encoded as UTF-8 and as a lone byte, and one valid
    // multi-byte UTF-8 name.
    halvek::test::writeFile(dir / "s.fwscene",
                            "FWSCENE 7\nname=Shared\x1b]0;title\x07\n"
                            "entity=1|\x1b[2JWiped\rOver\x7f\n"
                            "entity=2|Bell\x07\tTab \xc2\x9b" "1m \x9b" "1m\n"
                            "entity=3|Ok \xc5\xbelu\xc5\xa5\n");
    const CliRun list = runCli(dir.path(), {"scene", "list", "s.fwscene"});
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out,
              "Scene: Shared\\u001b]0;title\\u0007\n"
              "1\t\\u001b[2JWiped\\rOver\\u007f\t0,0,0\n"
              "2\tBell\\u0007\\tTab \\u009b1m \\x9b1m\t0,0,0\n"
              "3\tOk \xc5\xbelu\xc5\xa5\t0,0,0\n");
    // Bytes at or above 0x80 pass, so UTF-8 text is allowed; any C0 control or DEL other than line
    // feed and tab fails.
    for (const char c : list.out) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE((byte >= 0x20 && byte != 0x7F) || c == '\n' || c == '\t') << int(byte);
    }
    const CliRun json = runCli(dir.path(), {"scene", "list", "s.fwscene", "--json"});
    EXPECT_EQ(json.out,
              "{\"scene\":\"Shared\\u001b]0;title\\u0007\",\"entities\":["
              "{\"id\":1,\"name\":\"\\u001b[2JWiped\\rOver\\u007f\",\"position\":[0,0,0]},"
              "{\"id\":2,\"name\":\"Bell\\u0007\\tTab \\u009b1m \\ufffd1m\",\"position\":[0,0,0]},"
              "{\"id\":3,\"name\":\"Ok \xc5\xbelu\xc5\xa5\",\"position\":[0,0,0]}]}\n");
    EXPECT_TRUE(validJson(json.out)) << json.out;
    // validate shows the scene name escaped the same way and counts all three entities.
    EXPECT_EQ(runCli(dir.path(), {"scene", "validate", "s.fwscene"}).out,
              "[OK] Scene valid: Shared\\u001b]0;title\\u0007 entities=3\n");

    // Paths and the reader's messages are shown the same way.
    const std::string bad = "bad\x1b[31m.fwscene";
    // The third line gives a transform an escape sequence instead of a number; the error names the
    // line and escapes both the path and the bad value.
    halvek::test::writeFile(dir / bad, "FWSCENE 7\nentity=1|A\ntransform=1|\x1b[5m\n");
    EXPECT_EQ(runCli(dir.path(), {"scene", "validate", bad}).err,
              "bad\\u001b[31m.fwscene: line 3, transform: \\u001b[5m is not a number\n");
    // A path that cannot be opened is escaped in the message too.
    EXPECT_EQ(runCli(dir.path(), {"scene", "list", "gone\x07.fwscene"}).err, "Cannot open scene: gone\\u0007.fwscene\n");
    EXPECT_EQ(runCli(dir.path(), {"scene", "add", "s.fwscene", "New\x1b[0m"}).out, "[OK] Added entity: New\\u001b[0m\n");
}

// Gives three entities the name dup, then checks that set-pos moves only the first and remove
// deletes all three.
TEST(CliProgram, RemoveTakesEveryEntityOfTheNameAndKeepsOrder) {
    TempDir dir;
    ASSERT_EQ(runCli(dir.path(), {"scene", "create", "s.fwscene", "S"}).code, 0);
    // `scene add` refuses duplicates, so the file is written by hand in the
    // writer's format after adding distinct names.
    for (const char* name : {"a", "dup", "b"}) ASSERT_EQ(runCli(dir.path(), {"scene", "add", "s.fwscene", name}).code, 0);
    // After adding a, dup and b the file holds entity lines with ids 1, 2 and 3, which the find
    // below relies on.
    std::string text = halvek::test::readFile(dir / "s.fwscene");
    // Rename a and b to dup through their entity lines.
    for (const char* from : {"entity=1|a\n", "entity=3|b\n"}) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        // substr(0, 9) keeps the text up to the bar, so "entity=1|a\n" becomes "entity=1|dup\n"
        // and "entity=3|b\n" becomes "entity=3|dup\n".
        text.replace(at, std::string(from).size(), std::string(from).substr(0, 9) + "dup\n");
    }
    halvek::test::writeFile(dir / "s.fwscene", text);
    // Adding after the hand edit shows the program reads and rewrites a file with repeated names;
    // c gets id 4.
    ASSERT_EQ(runCli(dir.path(), {"scene", "add", "s.fwscene", "c"}).code, 0);
    // Of the three entities named dup, only the first listed gets the new position.
    ASSERT_EQ(runCli(dir.path(), {"scene", "set-pos", "s.fwscene", "dup", "7", "0", "0"}).code, 0);
    const CliRun listed = runCli(dir.path(), {"scene", "list", "s.fwscene"});
    EXPECT_EQ(listed.out, "Scene: S\n1\tdup\t7,0,0\n2\tdup\t0,0,0\n3\tdup\t0,0,0\n4\tc\t0,0,0\n");
    // add still refuses a name already present, though the file holds it three times.
    EXPECT_EQ(runCli(dir.path(), {"scene", "add", "s.fwscene", "dup"}).code, 3);
    EXPECT_EQ(runCli(dir.path(), {"scene", "remove", "s.fwscene", "dup"}).code, 0);
    // After the removal c is listed with 1 rather than its earlier 4.
    EXPECT_EQ(runCli(dir.path(), {"scene", "list", "s.fwscene"}).out, "Scene: S\n1\tc\t0,0,0\n");
}

// Edits through a symbolic link change the file it points to; the link stays.
TEST(CliProgram, EditsThroughASymbolicLinkChangeItsTarget) {
    TempDir dir;
    std::filesystem::create_directories(dir / "real");
    ASSERT_EQ(runCli(dir.path(), {"scene", "create", "real/s.fwscene", "S"}).code, 0);
    // The link's target is relative, so it is resolved from the link's own folder, dir.
    std::filesystem::create_symlink("real/s.fwscene", dir / "link.fwscene");
    EXPECT_EQ(runCli(dir.path(), {"scene", "add", "link.fwscene", "Box"}).code, 0);
    EXPECT_EQ(runCli(dir.path(), {"scene", "add", "link.fwscene", "Lamp"}).code, 0);
    EXPECT_EQ(runCli(dir.path(), {"scene", "set-pos", "link.fwscene", "Box", "1", "2", "3"}).code, 0);
    EXPECT_EQ(runCli(dir.path(), {"scene", "remove", "link.fwscene", "Lamp"}).code, 0);
    // After four edits the path is still a symbolic link, not replaced by a regular file.
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(dir / "link.fwscene")));
    EXPECT_EQ(runCli(dir.path(), {"scene", "list", "real/s.fwscene"}).out, "Scene: S\n1\tBox\t1,2,3\n");
    // The target's folder must hold only the scene, so no other file made while writing remains
    // there.
    for (const auto& e : std::filesystem::directory_iterator(dir / "real"))
        EXPECT_EQ(e.path().filename(), "s.fwscene") << "left behind: " << e.path();
}

TEST(CliProgram, FailedWriteIsAFailureAndLeavesTheFile) {
    TempDir dir;
    ASSERT_EQ(runCli(dir.path(), {"scene", "create", "s.fwscene", "S"}).code, 0);
    const std::string before = halvek::test::readFile(dir / "s.fwscene");
    // A file-size limit of zero makes every file write fail, also for root; the
    // program's output goes through a pipe, which the limit does not touch.
    const auto r = halvek::test::runCommand(std::string("cd ") + shellQuote(dir.path().string()) +
                                                " && (trap '' XFSZ; ulimit -f 0; " + shellQuote(halvek::test::binaryDir() + "/bin/halvek-cli") +
                                                " scene add s.fwscene E; echo \" exit=$?\") 2>&1 | cat",
                                            false);
    // In the command, trap '' XFSZ ignores the signal the size limit raises, so the write fails
    // with an error the program can report instead of killing it; echo appends its exit status and
    // 2>&1 | cat joins both streams. The status must be 2, with no [OK] line and some message.
    EXPECT_NE(r.output.find(" exit=2"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("[OK]"), std::string::npos) << r.output;
    EXPECT_FALSE(r.output.empty());
    EXPECT_EQ(halvek::test::readFile(dir / "s.fwscene"), before);
    // Nothing else, such as a partly written file, is left in the folder.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), "s.fwscene") << "left behind: " << e.path();
}

// Runs doctor against the machine's real Vulkan loader and compares its device list with what
// vulkaninfo reports.
TEST(CliProgram, DoctorAgainstTheRealLoader) {
    TempDir dir;
    // The Vulkan driver keeps allocations past exit; in a sanitizer build that
    // must not count as the program's leak.
    const std::string noLeakCheck = "ASAN_OPTIONS=detect_leaks=0";
    const CliRun text = runCli(dir.path(), {"doctor"}, noLeakCheck);
    const CliRun json = runCli(dir.path(), {"doctor", "--json"}, noLeakCheck);
    EXPECT_EQ(text.code, 2); // no project file here
    EXPECT_EQ(json.code, 2);
    EXPECT_TRUE(validJson(json.out)) << json.out;

    // The names the loader reports are the ones vulkaninfo lists.
    const auto info = halvek::test::runCommand("vulkaninfo --summary 2>/dev/null | sed -n 's/^\\s*deviceName\\s*= //p'");
    // Each device name vulkaninfo prints becomes one expected line indented by five spaces, in the
    // same order, and the lines are counted for the GPU total.
    std::istringstream names(info.output);
    std::string expected = "";
    std::string line;
    std::size_t count = 0;
    while (std::getline(names, line)) {
        expected += "     " + line + "\n";
        ++count;
    }
    // Without a device the expected text cannot be built, so the test stops here.
    ASSERT_GT(count, 0u) << "vulkaninfo lists no device";
    // The import workers' confinement as this kernel offers it.
    const halvek::platform::ConfinementSupport confinement = halvek::platform::probeConfinement();
    const std::string missing = halvek::platform::missingConfinement(confinement);
    // The expected line comes from the same probe the program uses: [OK] with the Landlock ABI
    // when nothing is missing, else [WARN] naming what is.
    const std::string confinementLine =
        missing.empty() ? "[OK] Import worker confinement: Landlock ABI " + std::to_string(confinement.landlockAbi) +
                              ", seccomp\n"
                        : "[WARN] Import worker confinement: models are imported without " + missing + "\n";
    // With no project file the manifest line is [FAIL], which makes both runs above exit 2.
    EXPECT_EQ(text.out, "[OK] Vulkan loader\n[OK] Vulkan GPUs: " + std::to_string(count) + "\n" + expected +
                            "[FAIL] Ferrowind manifest\n" + confinementLine);

    halvek::test::writeFile(dir / "games/ferrowind/project.fwproj", "FWPROJECT 1\n");
    // With a project file and at least one device, doctor exits 0.
    EXPECT_EQ(runCli(dir.path(), {"doctor"}, noLeakCheck).code, 0);

    // Pointing the loader's driver-list variables at a file that does not exist leaves it no
    // driver, so instance creation fails; the code -9 goes to stderr and stdout stays empty.
    const CliRun broken = runCli(dir.path(), {"doctor"}, noLeakCheck + " VK_DRIVER_FILES=/nonexistent.json VK_ICD_FILENAMES=/nonexistent.json");
    EXPECT_EQ(broken.code, 2);
    EXPECT_EQ(broken.out, "");
    EXPECT_NE(broken.err.find("[FAIL] Vulkan instance: -9\n"), std::string::npos) << broken.err;
    const CliRun brokenJson =
        runCli(dir.path(), {"doctor", "--json"}, noLeakCheck + " VK_DRIVER_FILES=/nonexistent.json VK_ICD_FILENAMES=/nonexistent.json");
    // The JSON form of that failure is a short object giving ok false, vulkan_instance false and
    // the code.
    EXPECT_EQ(brokenJson.out, "{\"ok\":false,\"vulkan_instance\":false,\"code\":-9}\n");
}
