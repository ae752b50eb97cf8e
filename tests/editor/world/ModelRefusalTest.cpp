// The texts a model import ends with: the refusal in words with the importer's
// own after it (never the file's whole path twice), and the success text the
// bridge gives its clients.
#include "editor/world/ModelRefusal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvek {
namespace {

// Each case pairs an importer's message with the plain-words text expected after the fixed prefix.
// Where the message ends in ": " and the path, that tail and any leading "model refused: " are
// gone from the bracketed copy. So "FBX array larger than its data: " plus the path is shown as
// "(FBX array larger than its data)" after the words.
TEST(ModelRefusal, SaysWhyInWordsAndKeepsTheImportersText) {
    // A full path with folders: the expected texts name only "rock.fbx", so only the file name may
    // appear, and only once.
    const std::string path = "/home/me/Game/assets/imported/rock.fbx";
    struct Case {
        // The text as the importer gave it, often with the path appended, sometimes without it.
        std::string importer;
        // What must follow "Model not imported: rock.fbx: ", the reason in words, then the
        // importer's own text in brackets.
        std::string shown;
    };
    // The table covers messages that end with the path, messages with no path at all (the GLB,
    // FIFO, permission and file-count ones, kept whole in brackets), and a message that is the
    // bare path. That last case expects the words alone and no empty brackets.
    const std::vector<Case> cases = {
        {"FBX array larger than its data: " + path,
         "the file is damaged or cut short; export it again (FBX array larger than its data)"},
        {"GLB buffer without a uri after the first",
         "the file is damaged or cut short; export it again (GLB buffer without a uri after the first)"},
        {"model refused: took longer than 120 s to import: " + path,
         "its import took too long; simplify it or split it into parts (took longer than 120 s to import)"},
        {"model refused: needs more than 4096 MiB to import: " + path,
         "it needs more memory to import than the editor allows; simplify it or split it into parts (needs more "
         "than 4096 MiB to import)"},
        {"model refused: the import worker halvek-import-worker is not beside the editor: " + path,
         "the import worker is missing; put halvek-import-worker back beside the editor (the import worker "
         "halvek-import-worker is not beside the editor)"},
        {"model refused: needs more than 30 s of processor time to import: " + path,
         "its import needs more processor time than the editor allows; simplify it or split it into parts (needs "
         "more than 30 s of processor time to import)"},
        {"model refused: the import worker is not run, /opt/halvek is writable by others without the sticky bit; "
         "chmod o-w it: " + path,
         "the import worker or a folder it lies in could be changed by another user (the import worker is not run, "
         "/opt/halvek is writable by others without the sticky bit; chmod o-w it)"},
        {"model refused: the import was stopped from outside; try again: " + path,
         "its import was stopped from outside; try again (the import was stopped from outside; try again)"},
        {"model refused: the importer crashed on it (signal 11): " + path,
         "the importer crashed on it; the file may be damaged (the importer crashed on it (signal 11))"},
        {"model refused: the importer ended on signal 13: " + path,
         "the importer ended itself on it; the file may be damaged (the importer ended on signal 13)"},
        {"model refused: the importer's answer was refused, a piece of its pixels is not sealed against change: " +
             path,
         "the importer's answer could not be taken; the file may be damaged (the importer's answer was refused, a "
         "piece of its pixels is not sealed against change)"},
        {"glTF 1.0 file, which the importer does not read; export it again as glTF 2.0: " + path,
         "it is a glTF 1.0 file, which the editor does not read; export it again as glTF 2.0 (glTF 1.0 file, which "
         "the importer does not read; export it again as glTF 2.0)"},
        {"glTF meshes compressed with KHR_draco_mesh_compression, which the importer does not read; export it again "
         "without mesh compression: " + path,
         "its meshes are compressed (Draco or meshopt), which the editor does not read; export it again without mesh "
         "compression (glTF meshes compressed with KHR_draco_mesh_compression, which the importer does not read; "
         "export it again without mesh compression)"},
        {"OBJ face of 468 corners: the faces make more triangle corners than the file has bytes: " + path,
         "a polygon of it has more corners than the editor splits for a file of its size; triangulate it when "
         "exporting (OBJ face of 468 corners: the faces make more triangle corners than the file has bytes)"},
        {"FBX model beyond the import budget of 512 MiB: " + path,
         "it is larger than the editor imports; simplify it or split it into parts (FBX model beyond the import "
         "budget of 512 MiB)"},
        {"No triangle mesh in FBX: " + path,
         "it holds no triangle mesh; export it with its meshes (No triangle mesh in FBX)"},
        {"glTF refers to tex/a.png, which is not a regular file (a FIFO)",
         "a file it refers to is not a regular file (glTF refers to tex/a.png, which is not a regular file (a FIFO))"},
        {"glTF refers to a.bin, which cannot be read: Permission denied",
         "a file it refers to cannot be read (glTF refers to a.bin, which cannot be read: Permission denied)"},
        {"glTF refers to more than 1024 files",
         "it refers to more files than the editor copies with a model (glTF refers to more than 1024 files)"},
        {path, "the file is damaged or cut short; export it again"},
    };
    // Every case is checked even after one fails, since EXPECT_EQ does not stop the test.
    for (const Case& c : cases) {
        // Labels any failure with the importer's text, so a mismatch shows which of the many cases
        // broke rather than only the loop line.
        SCOPED_TRACE(c.importer);
        // The prefix names the model by file name, built here once, so each case's "shown" holds
        // just the part that varies.
        EXPECT_EQ(modelRefusalText(path, c.importer), "Model not imported: rock.fbx: " + c.shown);
    }
}

// The success text joins the entity's name and its triangle count with " | ".
TEST(ModelRefusal, ImportedTextNamesTheEntityAndItsTriangles) {
    // A count of one takes the singular "triangle".
    EXPECT_EQ(modelImportedText("Rock", 1), "Model imported as entity Rock | 1 triangle");
    // Any larger count, here 320, takes "triangles", with the number written as given and no
    // grouping.
    EXPECT_EQ(modelImportedText("Rock", 320), "Model imported as entity Rock | 320 triangles");
}

} // namespace
} // namespace halvek
