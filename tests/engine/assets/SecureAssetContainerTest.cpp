// Encrypted asset container: validation order, authentication of every byte,
// the key settings and plain-file loading.
#include "engine/assets/SecureAssetContainer.h"

#include "engine/assets/ContainerKey.h"
#include "tests/support/TempDir.h"
#include "SecureContainerWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace halvek {
namespace {

using test::ContainerRecipe;
using test::keyHex;
using test::testKey;
using test::writeSecureContainer;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }
std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Only std::runtime_error is turned into its message; any other exception escapes and fails the
// test, and "<no error>" marks a call that returned.
std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

// Sets or clears an environment variable for one test and restores it after.
class EnvVar {
public:
    // The previous value is saved before it is changed, so the destructor can put it back, or
    // unset the variable if there was none.
    EnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }
    ~EnvVar() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    // Copying is deleted so a variable is restored exactly once.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

ContainerRecipe shaderRecipe() {
    ContainerRecipe r;
    // The explicit length of 28 keeps the embedded zero byte and the text after it, which a plain
    // C-string constructor would cut off.
    r.plaintext = std::string("\x03\x02\x23\x07 spir-v words \0 and more", 28);
    r.logicalName = "shaders/mesh.frag.spv";
    r.key = testKey();
    return r;
}

TEST(SecureContainer, ValidContainerOpens) {
    const auto recipe = shaderRecipe();
    const Bytes container = writeSecureContainer(recipe);
    EXPECT_EQ(textOf(openSecureContainer(container, recipe.key, recipe.logicalName)), recipe.plaintext);
    // An empty expected name skips the logical-name check.
    EXPECT_EQ(textOf(openSecureContainer(container, recipe.key, "")), recipe.plaintext) << "empty name accepts any";

    ContainerRecipe empty = recipe;
    empty.plaintext.clear();
    empty.logicalName.clear();
    const Bytes emptyContainer = writeSecureContainer(empty);
    // With no plaintext and no name, the container is exactly the minimum size.
    EXPECT_EQ(emptyContainer.size(), kSecureMinimumSize);
    EXPECT_TRUE(openSecureContainer(emptyContainer, recipe.key, "").empty());
}

// Each case breaks one thing about an otherwise good container and expects the exact message of
// the check that refuses it.
TEST(SecureContainer, RefusedContainers) {
    const auto recipe = shaderRecipe();
    const Bytes good = writeSecureContainer(recipe);
    const struct {
        const char* what;
        std::function<Bytes()> make;
        SecureKeyBytes key;
        std::string name;
        std::string message;
    } cases[] = {
        {"71 bytes", [&] { return Bytes(good.begin(), good.begin() + 71); }, recipe.key, "",
         "Secure container too small"},
        {"magic 02", [&] { Bytes b = good; b[7] = '2'; return b; }, recipe.key, "",
         "Invalid secure container magic"},
        {"version 2", [&] { auto r = recipe; r.version = 2; return writeSecureContainer(r); }, recipe.key, "",
         "Unsupported secure container version"},
        {"other key", [&] { return good; }, testKey(0x41), "", "Secure container key/build mismatch"},
        {"name of 200 bytes in 150", [&] {
             auto r = recipe;
             r.logicalName.clear();
             // 150 - 72 = 78 plaintext bytes with an empty name give a 150-byte container.
             r.plaintext = std::string(150 - 72, 'x');
             Bytes b = writeSecureContainer(r);
             // Byte 52 is the low byte of the name-length field, so the stored name now claims 200
             // bytes in a container of only 150.
             b[52] = 200;
             return b;
         },
         recipe.key, "", "Secure container truncated"},
        {"name length past 4 GiB arithmetic", [&] {
             Bytes b = good;
             // All four length bytes at 0xff claim a name of 0xffffffff bytes; the reader must
             // report truncation rather than let offset plus length wrap around.
             b[52] = b[53] = b[54] = b[55] = 0xff;
             return b;
         },
         recipe.key, "", "Secure container truncated"},
        {"other logical name", [&] { return good; }, recipe.key, "shaders/sky.frag.spv",
         "Secure container logical-name mismatch"},
        {"name prefix", [&] { return good; }, recipe.key, "shaders/mesh.frag",
         "Secure container logical-name mismatch"},
        {"size field off by one", [&] {
             auto r = recipe;
             // The stored plaintext size is one more than the bytes actually encrypted.
             r.plaintextSizeField = r.plaintext.size() + 1;
             return writeSecureContainer(r);
         },
         recipe.key, "", "Secure container size mismatch"},
    };
    for (const auto& c : cases) {
        const Bytes bytes = c.make();
        EXPECT_EQ(errorOf([&] { openSecureContainer(bytes, c.key, c.name); }), c.message) << c.what;
    }
}

// Flips the lowest and highest bit of every byte in turn; no single-bit change may open.
TEST(SecureContainer, EveryFlippedByteFails) {
    ContainerRecipe recipe;
    recipe.plaintext = "abcdef";
    recipe.logicalName = "s/a.spv";
    recipe.key = testKey();
    const Bytes good = writeSecureContainer(recipe);
    const std::string authFailure = "AES-GCM authenticate/decrypt failed, NTSTATUS -1";
    for (std::size_t i = 0; i < good.size(); ++i) {
        for (std::uint8_t mask : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
            Bytes bad = good;
            bad[i] ^= mask;
            const std::string error = errorOf([&] { openSecureContainer(bad, recipe.key, ""); });
            std::string expected = authFailure;
            // Bytes 0-7 are the magic, 8-11 the version, 36-51 the key fingerprint, and 52-55 the
            // name length. A changed length is refused as truncated if the name no longer fits,
            // and otherwise fails authentication. Every other byte, including 12-35 and everything
            // from 56 on, is caught only by authentication.
            if (i < 8) expected = "Invalid secure container magic";
            else if (i < 12) expected = "Unsupported secure container version";
            else if (i >= 36 && i < 52) expected = "Secure container key/build mismatch";
            else if (i >= 52 && i < 56) expected = error == "Secure container truncated" ? error : authFailure;
            EXPECT_EQ(error, expected) << "byte " << i << " mask " << int(mask);
        }
    }
}

TEST(SecureContainer, FingerprintMatchesOpensslDigestOfKey) {
    // Skipped when no openssl command is on the path.
    if (test::runCommand("command -v openssl").exitCode != 0) GTEST_SKIP() << "openssl command not installed";
    test::TempDir dir;
    const auto key = testKey();
    test::writeFile(dir / "key.bin", std::string(key.begin(), key.end()));
    const auto result = test::runCommand("openssl dgst -sha256 -r '" + (dir / "key.bin").string() + "'");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto digest = sha256Digest(key);
    // The digest is copied into a key-sized array only so keyHex can print it as 64 hex digits.
    SecureKeyBytes digestBytes{};
    std::copy(digest.begin(), digest.end(), digestBytes.begin());
    EXPECT_EQ(result.output.substr(0, 64), keyHex(digestBytes));

    const Bytes container = writeSecureContainer(shaderRecipe());
    // Bytes 36-51 of a written container are the first 16 bytes of the key's SHA-256, the same
    // range whose damage reports a key mismatch.
    EXPECT_TRUE(std::equal(digest.begin(), digest.begin() + 16, container.begin() + 36));

    const auto abc = sha256Digest(bytesOf("abc"));
    SecureKeyBytes abcBytes{};
    std::copy(abc.begin(), abc.end(), abcBytes.begin());
    // A known-answer check of sha256Digest on a short input, independent of openssl.
    EXPECT_EQ(keyHex(abcBytes), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Zero and positive statuses pass; a negative one throws "<what> failed, NTSTATUS <n>".
TEST(SecureContainer, CheckNtStatus) {
    EXPECT_NO_THROW(checkNtStatus(0, "AES key"));
    EXPECT_NO_THROW(checkNtStatus(5, "AES key"));
    EXPECT_EQ(errorOf([] { checkNtStatus(-1073741823, "HashData"); }), "HashData failed, NTSTATUS -1073741823");
}

// The container for an asset sits beside it under the asset's full name with ".hsec" appended.
class LoadAssetBytes : public ::testing::Test {
protected:
    test::TempDir dir;
    ContainerRecipe recipe = shaderRecipe();
    std::filesystem::path asset = dir / "shaders" / "mesh.frag.spv";

    void writeContainer() {
        const Bytes c = writeSecureContainer(recipe);
        test::writeFile(asset.string() + ".hsec", textOf(c));
    }
};

// A key is configured and a container exists, yet the plain file is returned, and an empty plain
// file gives empty bytes rather than falling back to the container.
TEST_F(LoadAssetBytes, PlainFilesAndMissingFiles) {
    EnvVar key("HALVEK_ASSET_KEY", keyHex(recipe.key));
    writeContainer();
    test::writeFile(asset, "plain wins");
    EXPECT_EQ(textOf(loadAssetBytes(asset, recipe.logicalName)), "plain wins");
    test::writeFile(asset, "");
    EXPECT_TRUE(loadAssetBytes(asset, recipe.logicalName).empty());

    const auto missing = dir / "none.spv";
    // With neither file present, the error names the ".hsec" path, which was the last one tried.
    EXPECT_EQ(errorOf([&] { loadAssetBytes(missing, "none.spv"); }), "Cannot open asset: " + missing.string() + ".hsec");

    const auto folder = dir / "folder.spv";
    std::filesystem::create_directories(folder);
    // A folder at the plain path is refused by name instead of being skipped for the container.
    EXPECT_EQ(errorOf([&] { loadAssetBytes(folder, "folder.spv"); }), "Cannot open asset: " + folder.string());
    std::filesystem::create_directories(dir / "folder2.spv.hsec");
    EXPECT_EQ(errorOf([&] { loadAssetBytes(dir / "folder2.spv", ""); }),
              "Cannot open asset: " + (dir / "folder2.spv.hsec").string());
}

TEST_F(LoadAssetBytes, UnreadableFileIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::writeFile(asset, "secret");
    ASSERT_EQ(chmod(asset.c_str(), 0), 0);
    // A plain file that exists but cannot be read gives the same "Cannot open" message.
    EXPECT_EQ(errorOf([&] { readAssetFile(asset); }), "Cannot open asset: " + asset.string());
}

TEST_F(LoadAssetBytes, ContainerOpensWithKeyFromEnvironmentOrFile) {
    writeContainer();
    {
        EnvVar key("HALVEK_ASSET_KEY", keyHex(recipe.key));
        // The key-file variable is cleared so only the inline key can apply.
        EnvVar file("HALVEK_ASSET_KEY_FILE", std::nullopt);
        EXPECT_EQ(textOf(loadAssetBytes(asset, recipe.logicalName)), recipe.plaintext);
        EXPECT_EQ(errorOf([&] { loadAssetBytes(asset, "shaders/sky.frag.spv"); }),
                  "Secure container logical-name mismatch");
    }
    {
        // A trailing newline in the key file is accepted.
        test::writeFile(dir / "asset.key", keyHex(recipe.key) + "\n");
        EnvVar key("HALVEK_ASSET_KEY", std::nullopt);
        EnvVar file("HALVEK_ASSET_KEY_FILE", (dir / "asset.key").string());
        EXPECT_EQ(textOf(loadAssetBytes(asset, recipe.logicalName)), recipe.plaintext);
    }
}

TEST_F(LoadAssetBytes, KeySettingErrors) {
    writeContainer();
    const std::string goodHex = keyHex(recipe.key);
    const struct {
        const char* what;
        std::optional<std::string> inlineKey;
        std::optional<std::string> fileContent; // written to a key file named by the setting
        std::string message;
    } cases[] = {
        {"nothing set", std::nullopt, std::nullopt, "Secure container key not configured"},
        {"empty value", std::string(), std::nullopt, "Secure container key not configured"},
        {"63 digits", goodHex.substr(1), std::nullopt,
         "Secure container key malformed: HALVEK_ASSET_KEY must hold 64 hex digits"},
        {"not hex", "zz" + goodHex.substr(2), std::nullopt,
         "Secure container key malformed: HALVEK_ASSET_KEY must hold 64 hex digits"},
        {"file with 65 digits", std::nullopt, goodHex + "a",
         "Secure container key malformed: the file named by HALVEK_ASSET_KEY_FILE must hold 64 hex digits"},
        {"other key", keyHex(testKey(0x41)), std::nullopt, "Secure container key/build mismatch"},
    };
    for (const auto& c : cases) {
        // One key-file path is rewritten for each case that uses a file; the other cases leave its
        // variable unset.
        const auto keyFile = dir / "k.txt";
        if (c.fileContent) test::writeFile(keyFile, *c.fileContent);
        EnvVar key("HALVEK_ASSET_KEY", c.inlineKey);
        EnvVar file("HALVEK_ASSET_KEY_FILE",
                    c.fileContent ? std::optional<std::string>(keyFile.string()) : std::nullopt);
        const std::string error = errorOf([&] { loadAssetBytes(asset, ""); });
        EXPECT_EQ(error, c.message) << c.what;
        // No error message may contain any part of the configured key's hex text.
        EXPECT_EQ(error.find(goodHex.substr(2, 16)), std::string::npos) << "key text leaked: " << c.what;
    }

    EnvVar key("HALVEK_ASSET_KEY", std::nullopt);
    // A key-file setting that names a missing file is its own error, naming that path.
    EnvVar file("HALVEK_ASSET_KEY_FILE", (dir / "no-such.key").string());
    EXPECT_EQ(errorOf([&] { loadAssetBytes(asset, ""); }),
              "Cannot read secure container key file: " + (dir / "no-such.key").string());
}

TEST(ContainerKeyHex, Table) {
    // Mixed-case digits whose byte pairs run up and then back down, so the byte checks below test
    // both order and case.
    const std::string digits = "00112233445566778899aabbccddeeffFFEEDDCCBBAA99887766554433221100";
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {digits, true},          {" \t" + digits + "\r\n", true}, {digits.substr(1), false},
        {digits + "0", false},   {"", false},                     {"0x" + digits.substr(2), false},
        {digits.substr(0, 31) + " " + digits.substr(32), false},
    };
    for (const auto& c : cases) {
        ContainerKey key;
        EXPECT_EQ(parseContainerKeyHex(c.text, key), c.ok) << c.text;
        if (c.ok) {
            // Digit pairs map to bytes in order: pair 5 is "55", pair 16 is the uppercase "FF"
            // (0xff), pair 30 is "11", and the last pair is "00".
            EXPECT_EQ(key.bytes[0], 0x00);
            EXPECT_EQ(key.bytes[5], 0x55);
            EXPECT_EQ(key.bytes[16], 0xff);
            EXPECT_EQ(key.bytes[31], 0x00);
            EXPECT_EQ(key.bytes[30], 0x11);
        }
    }
}

} // namespace
} // namespace halvek
