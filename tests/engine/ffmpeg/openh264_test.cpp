// The codec manager's offline side: the download table and its fail-closed digests,
// the codec states, the on/off marker, the capped unpacking and the gate of
// find_tools. The download itself is tested against a loopback server in app_tests.
#include "engine/ffmpeg/openh264.h"

#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/base/digest.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/openh264_detail.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "tests/engine/ffmpeg/bzip2_util.h"
#include "tests/engine/test_util.h"

namespace {

const std::string LIBRARY = "not really a shared library, but bytes with a known digest";

std::string unpack(const std::string& data, std::size_t cap = 1 << 20) {
    try {
        return dw::_bunzip2(data, cap);
    } catch (const dw::ValueError& e) {
        return std::string("error: ") + e.what();
    }
}

// A private data folder and the test download of a development run, which turns the
// switch on; the caches the manager touches are as they were afterwards.
class Codec : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("LOCALAPPDATA", dir.path());
        env.set("DATEWEAVE_OPENH264_URL_TEST", "https://127.0.0.1:1/lib.so.bz2");
        env.set("DATEWEAVE_OPENH264_SHA256_TEST", dw::sha256_hex(LIBRARY));
        tools = dw::TOOLS.get();
        encoder = dw::ENC_CACHE.get();
        dw::_forget_verified_openh264();
    }
    void TearDown() override {
        dw::_forget_verified_openh264();
        tools ? dw::TOOLS.set(*tools) : dw::TOOLS.clear();
        encoder ? dw::ENC_CACHE.set(*encoder) : dw::ENC_CACHE.clear();
    }
    void install(const std::string& bytes) {
        std::filesystem::create_directories(dw::codec_dir());
        dw::write_file(dw::_openh264_file(), bytes);
    }
    dwtest::TempDir dir;
    dwtest::EnvGuard env;
    std::optional<dw::ToolPair> tools;
    std::optional<std::string> encoder;
};

TEST(CodecTable, DigestsMustBeWholeHexadecimal) {
    const std::string good(64, 'a');
    EXPECT_EQ(dw::_digest_or_empty(good), good);
    EXPECT_EQ(dw::_digest_or_empty(std::string(64, 'F')), std::string(64, 'f'));
    for (const std::string& bad :
         {std::string(), std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g'), std::string(63, 'a') + " "})
        EXPECT_EQ(dw::_digest_or_empty(bad), "") << bad;
}

TEST(CodecTable, BuiltInRowsWithoutDigestsFailClosed) {
    dwtest::EnvGuard env;
    env.unset("DATEWEAVE_OPENH264_URL_TEST");
    // This build knows no published digest, so no processor counts as supported and
    // nothing downloaded could ever be taken for the codec.
    EXPECT_FALSE(dw::_openh264_row("x86_64"));
    EXPECT_FALSE(dw::_openh264_row("aarch64"));
    EXPECT_FALSE(dw::_openh264_row("armv7l"));
    EXPECT_FALSE(dw::needs_openh264());
}

TEST(CodecTable, TestDownloadOnlyOverHttpsOnTheLoopbackHost) {
    const std::string digest(64, 'b');
    const struct {
        std::string url;
        bool honoured;
    } cases[] = {
        {"https://127.0.0.1:8443/x.bz2", true},
        {"https://localhost/x.bz2", true},
        {"https://[::1]:9/x.bz2", true},
        {"http://127.0.0.1:8443/x.bz2", false},
        {"https://example.com/x.bz2", false},
        {"https://127.0.0.1.example.com/x.bz2", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        dwtest::EnvGuard env{{"DATEWEAVE_OPENH264_URL_TEST", c.url}, {"DATEWEAVE_OPENH264_SHA256_TEST", digest}};
        EXPECT_EQ(dw::needs_openh264(), c.honoured) << c.url;
        const auto row = dw::_openh264_row("x86_64");
        EXPECT_EQ(bool(row), c.honoured) << c.url;
        if (row) {
            EXPECT_EQ(row->url, c.url);
            EXPECT_EQ(row->sha256, digest);
        }
        // A processor without a published build stays without one.
        EXPECT_FALSE(dw::_openh264_row("armv7l")) << c.url;
    }
}

TEST(CodecTable, TestDownloadWithoutAUsableDigestFailsClosed) {
    for (const std::string& digest : {std::string(), std::string("0123"), "zz" + std::string(62, '0')}) {
        dwtest::EnvGuard env{{"DATEWEAVE_OPENH264_URL_TEST", "https://127.0.0.1:1/x.bz2"},
                             {"DATEWEAVE_OPENH264_SHA256_TEST", digest}};
        EXPECT_TRUE(dw::needs_openh264());
        EXPECT_FALSE(dw::_openh264_row("x86_64")) << digest;
    }
}

TEST(CodecTable, ReleasedProgramIgnoresTheTestDownload) {
    EXPECT_EXIT(
        {
            ::setenv("DATEWEAVE_OPENH264_URL_TEST", "https://127.0.0.1:1/x.bz2", 1);
            dw::mark_released();
            std::_Exit(dw::needs_openh264() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CodecUnpack, WholeStreamsWithinTheCap) {
    const std::string a = "first stream ", b(5000, 'b');
    EXPECT_EQ(unpack(dwtest::bzip2_bytes(a)), a);
    // Streams written one after the other are one body, as bzip2 itself reads them.
    EXPECT_EQ(unpack(dwtest::bzip2_bytes(a) + dwtest::bzip2_bytes(b)), a + b);
    // The cap is on the unpacked size: exactly the cap passes, one byte more does not.
    EXPECT_EQ(unpack(dwtest::bzip2_bytes(b), 5000), b);
    EXPECT_EQ(unpack(dwtest::bzip2_bytes(b), 4999), "error: unpacks to more than expected");
}

TEST(CodecUnpack, DamagedDataIsRefused) {
    const std::string good = dwtest::bzip2_bytes(std::string(3000, 'x') + "tail");
    const std::string cases[] = {
        "plain text, not bzip2",
        good.substr(0, good.size() / 2),  // cut short
        good + "junk after the end",
        "BZh9" + std::string(40, '\0'),
    };
    for (const auto& c : cases) EXPECT_EQ(unpack(c).rfind("error: ", 0), 0u) << unpack(c);
}

TEST(CodecUnpack, ABombIsStoppedAtTheCap) {
    // 64 MiB of zeros pack into a few dozen bytes; the unpacking stops at the cap
    // instead of filling the memory.
    const std::string bomb = dwtest::bzip2_bytes(std::string(64u << 20, '\0'));
    ASSERT_FALSE(bomb.empty());
    ASSERT_LT(bomb.size(), 1000u);
    EXPECT_EQ(unpack(bomb, std::size_t(dw::OPENH264_MAX_LIBRARY_BYTES)), "error: unpacks to more than expected");
}

TEST_F(Codec, StatesFollowTheMarkerAndTheLibrary) {
    EXPECT_EQ(dw::codec_dir(), dir / "DateWeave/codec");
    EXPECT_EQ(dw::_openh264_file(), dir / "DateWeave/codec/libopenh264.so.8");
    EXPECT_EQ(dw::openh264_state(), "missing");
    EXPECT_FALSE(std::filesystem::exists(dw::codec_dir()));  // asking creates no codec folder

    install(LIBRARY);
    EXPECT_EQ(dw::openh264_state(), "ok");
    install(LIBRARY.substr(0, 20));  // a truncated library
    EXPECT_EQ(dw::openh264_state(), "missing");
    install(LIBRARY);
    EXPECT_EQ(dw::openh264_state(), "ok");

    // The off marker wins over everything, also where no build is published.
    dw::set_openh264_enabled(false);
    EXPECT_EQ(dw::openh264_state(), "disabled");
    env.set("DATEWEAVE_OPENH264_SHA256_TEST", "");
    EXPECT_EQ(dw::openh264_state(), "disabled");
    dw::set_openh264_enabled(true);
    EXPECT_EQ(dw::openh264_state(), "unsupported");
    env.set("DATEWEAVE_OPENH264_SHA256_TEST", dw::sha256_hex(LIBRARY));
    EXPECT_EQ(dw::openh264_state(), "ok");

    // Off while the library is missing, then on again: missing.
    std::filesystem::remove(dw::_openh264_file());
    dw::set_openh264_enabled(false);
    EXPECT_EQ(dw::openh264_state(), "disabled");
    dw::set_openh264_enabled(true);
    EXPECT_EQ(dw::openh264_state(), "missing");
}

TEST_F(Codec, AChangedLibraryIsHashedAgain) {
    install(LIBRARY);
    ASSERT_EQ(dw::openh264_state(), "ok");
    // Same size, other bytes, other time: the remembered check does not cover it.
    std::string other = LIBRARY;
    other[0] = 'N';
    install(other);
    timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dw::_openh264_file().c_str(), times, 0), 0);
    EXPECT_EQ(dw::openh264_state(), "missing");
    // The right bytes with a new time: verified once more, then ok.
    install(LIBRARY);
    times[1] = {1700000001, 5};
    ASSERT_EQ(::utimensat(AT_FDCWD, dw::_openh264_file().c_str(), times, 0), 0);
    EXPECT_EQ(dw::openh264_state(), "ok");
    // An unreadable library is missing, not an error.
    ::chmod(dw::_openh264_file().c_str(), 0);
    dw::_forget_verified_openh264();
    if (::geteuid() != 0) {
        EXPECT_EQ(dw::openh264_state(), "missing");
    }
}

TEST_F(Codec, TheMarkerAndTheCachesOfTheSwitch) {
    dw::set_openh264_enabled(true);  // no marker: fine, and the folder now exists
    EXPECT_TRUE(std::filesystem::is_directory(dw::codec_dir()));
    EXPECT_FALSE(dw::openh264_disabled());

    dw::TOOLS.set({"/x/ffmpeg", "/x/ffprobe"});
    dw::ENC_CACHE.set("libx264");
    dw::set_openh264_enabled(false);
    dw::set_openh264_enabled(false);
    EXPECT_TRUE(dw::openh264_disabled());
    EXPECT_EQ(dw::read_all(dw::codec_dir() + "/DISABLED"), "OpenH264 turned off by the user\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dw::codec_dir()), {}), 1);
    EXPECT_FALSE(dw::TOOLS.get());
    EXPECT_FALSE(dw::ENC_CACHE.get());

    // A marker that cannot be removed is the caller's failure, and the caches stay.
    dw::TOOLS.set({"/x/ffmpeg", "/x/ffprobe"});
    std::filesystem::remove(dw::codec_dir() + "/DISABLED");
    std::filesystem::create_directories(dw::codec_dir() + "/DISABLED/inside");
    EXPECT_THROW(dw::set_openh264_enabled(true), dw::OSError);
    EXPECT_TRUE(dw::TOOLS.get());
}

TEST_F(Codec, FindToolsRefusesToStartFFmpegWithoutTheCodec) {
    install(LIBRARY);
    dw::TOOLS.clear();
    ASSERT_NO_THROW(dw::find_tools());  // the codec is ready: the search runs as usual
    dw::set_openh264_enabled(false);
    try {
        dw::find_tools();
        ADD_FAILURE() << "no CodecMissing";
    } catch (const dw::CodecMissing& e) {
        EXPECT_EQ(e.state(), "disabled");
        EXPECT_STREQ(e.what(),
                     "The OpenH264 video codec is turned off, so Date Weave cannot read or write video. Turn it "
                     "back on in About.");
    }
    dw::set_openh264_enabled(true);
    std::filesystem::remove(dw::_openh264_file());
    EXPECT_THROW(dw::find_tools(), dw::CodecMissing);
}

TEST_F(Codec, WithoutARowTheDownloadFailsBeforeAnyNetwork) {
    env.set("DATEWEAVE_OPENH264_SHA256_TEST", "");
    // Port 1 refuses connections: a request would fail with another sentence.
    try {
        dw::download_openh264();
        ADD_FAILURE() << "downloaded";
    } catch (const dw::OSError& e) {
        EXPECT_STREQ(e.what(), "Cisco publishes no OpenH264 build for this processor.");
    }
    EXPECT_FALSE(std::filesystem::exists(dw::codec_dir()));
}

TEST(CodecMessages, OneSentencePerState) {
    EXPECT_EQ(dw::codec_missing("unsupported").what(),
              std::string("Cisco publishes no OpenH264 video codec for this processor, so Date Weave cannot write "
                          "video on this computer."));
    EXPECT_EQ(dw::codec_missing("missing").what(),
              std::string("Date Weave needs the free OpenH264 video codec from Cisco to read and write video. Connect "
                          "to the internet once and choose Download when Date Weave asks (about 1 MB)."));
    EXPECT_EQ(dw::codec_missing("other").state(), "other");
    EXPECT_EQ(std::string(dw::codec_missing("other").what()), dw::codec_missing_message("missing"));
}

TEST_F(Codec, WithoutAnApplicationObjectTheDownloadFailsAtOnce) {
    // Qt's network client needs one; a caller without it gets a sentence, not a hang.
    try {
        dw::download_openh264(nullptr, 5);
        ADD_FAILURE() << "downloaded";
    } catch (const dw::OSError& e) {
        EXPECT_STREQ(e.what(),
                     "Could not download OpenH264 from Cisco (https://127.0.0.1:1/lib.so.bz2): the program started no "
                     "network client");
    }
    EXPECT_FALSE(std::filesystem::exists(dw::codec_dir()));
}

}  // namespace
