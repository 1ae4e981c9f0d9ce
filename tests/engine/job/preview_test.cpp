#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "engine/base/errors.h"
#include "engine/job/preview.h"
#include "engine/job/report.h"
#include "engine/platform/folders.h"
#include "engine/probe/probe.h"
#include "engine/time/localtime.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {

dw::StartInfo start_at(const char* iso) {
    const dw::Zone z = dw::Zone::iana("Europe/Berlin");
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso(iso), z, 0}, "test", "custom", z};
}

void make(const std::string& args) {
    int rc = 0;
    const std::string out = dwtest::shell_output("ffmpeg -nostdin -v error -y " + args + " 2>&1", &rc);
    ASSERT_EQ(rc, 0) << out;
}

std::string dims(const std::string& png) {
    return dwtest::shell_output("ffprobe -v error -show_entries stream=width,height -of csv=p=0 '" + png + "'");
}

struct Preview : ::testing::Test {
    dwtest::TempDir tmp, dir;
    dwtest::EnvGuard env{{"TMPDIR", tmp.path()}};
    bool no_work_folders() { return fs::is_empty(tmp.path()); }
};

}  // namespace

TEST_F(Preview, RendersTheStampedFrameScaledDown) {
    // A still picture, so two previews differ only by their stamp.
    make("-f lavfi -i color=c=gray:s=640x360:r=25:d=3 -c:v libx264 -preset ultrafast " + (dir / "clip.mp4"));
    const dw::MediaInfo info = dw::probe(dir / "clip.mp4");
    const auto start = start_at("2026-06-14T09:15:58");
    const dwtest::CwdGuard cwd(dir.path());
    const std::string a = dw::render_preview(info, start, dw::StampSettings{}, 0.0, "out/a.png", 320);
    EXPECT_EQ(a, dir / "out/a.png");
    EXPECT_EQ(dims(a), "320,180\n");
    EXPECT_TRUE(no_work_folders());
    const std::string b = dw::render_preview(info, start, dw::StampSettings{}, 1.5, dir / "b.png", 1600);
    EXPECT_EQ(dims(b), "640,360\n");  // never scaled up
    const std::string c = dw::render_preview(info, start, dw::StampSettings{}, 1.5, dir / "c.png", 320);
    const std::string end = dw::render_preview(info, start, dw::StampSettings{}, 99, dir / "end.png", 320);
    const std::string late = dw::render_preview(info, start, dw::StampSettings{}, 2.95, dir / "late.png", 320);
    const std::string neg = dw::render_preview(info, start, dw::StampSettings{}, -4, dir / "neg.png", 320);
    EXPECT_NE(dw::sha256_file(a), dw::sha256_file(c));       // 9:15:58 against 9:15:59
    EXPECT_EQ(dw::sha256_file(end), dw::sha256_file(late));  // past the end: 0.05 s before it
    EXPECT_EQ(dw::sha256_file(neg), dw::sha256_file(a));     // before the start: the first frame
    EXPECT_TRUE(no_work_folders());
}

TEST_F(Preview, RawStreamsAndFailures) {
    make("-f lavfi -i testsrc2=s=320x180:r=25:d=2 -c:v libx264 -preset ultrafast -f h264 " + (dir / "raw.264"));
    const dw::MediaInfo raw = dw::probe(dir / "raw.264", 25);
    EXPECT_EQ(dims(dw::render_preview(raw, start_at("2026-06-14T09:15:58"), dw::StampSettings{}, 1.0, dir / "r.png")),
              "320,180\n");

    dw::StampSettings nothing;
    nothing.date_fmt = nothing.time_fmt = "none";
    EXPECT_THROW(dw::render_preview(raw, start_at("2026-06-14T09:15:58"), nothing, 1.0, dir / "n.png"), dw::ValueError);
    EXPECT_TRUE(no_work_folders());

    dw::MediaInfo broken = raw;
    broken.path = dir / "missing.264";
    try {
        dw::render_preview(broken, start_at("2026-06-14T09:15:58"), dw::StampSettings{}, 1.0, dir / "m.png");
        FAIL();
    } catch (const dw::RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Preview failed:\n", 0), 0u);
        EXPECT_NE(std::string(e.what()).find("missing.264"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(no_work_folders());

    dw::CancelEvent cancel;
    cancel.set();
    make("-f lavfi -i testsrc2=s=1920x1080:r=25:d=20 -c:v libx264 -preset ultrafast -g 500 " + (dir / "long.mp4"));
    const dw::MediaInfo longer = dw::probe(dir / "long.mp4");
    EXPECT_THROW(dw::render_preview(longer, start_at("2026-06-14T09:15:58"), dw::StampSettings{}, 19, dir / "x.png",
                                    1280, 60, &cancel),
                 dw::Cancelled);
    EXPECT_TRUE(no_work_folders());

    dw::MediaInfo photo{dir / "p.jpg"};
    photo.fmt_name = "photo";
    EXPECT_THROW(dw::render_preview(photo, start_at("2026-06-14T09:15:58"), dw::StampSettings{}, 0, dir / "p.png"),
                 dw::NotAVideo);
    EXPECT_TRUE(no_work_folders());
}

// FFmpeg's message names the source; with non-ASCII folder names its last 800
// characters are kept whole, not its last 800 bytes.
TEST_F(Preview, FailureKeepsTheLastCharactersOfANonAsciiMessage) {
    make("-f lavfi -i testsrc2=s=320x180:r=25:d=1 -c:v libx264 -preset ultrafast -f h264 " + (dir / "raw.264"));
    dw::MediaInfo broken = dw::probe(dir / "raw.264", 25);
    std::string folders = dir.path();
    for (int i = 0; i < 9; ++i)
        folders += "/" + std::string(i % 2 ? "" : "Ä") + [] {
            std::string name;
            for (int k = 0; k < 100; ++k) name += "ä";
            return name;
        }();
    broken.path = folders + "/missing.264";
    try {
        dw::render_preview(broken, start_at("2026-06-14T09:15:58"), dw::StampSettings{}, 1.0, dir / "m.png");
        FAIL();
    } catch (const dw::RuntimeError& e) {
        const std::string text = e.what();
        ASSERT_EQ(text.rfind("Preview failed:\n", 0), 0u) << text;
        const std::string said = text.substr(16);
        EXPECT_NE(static_cast<unsigned char>(said.front()) & 0xC0, 0x80u) << "starts inside a character";
        std::size_t chars = 0;
        for (const char c : said) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_EQ(chars, 800u);
        EXPECT_TRUE(said.ends_with("ä/missing.264: No such file or directory")) << said;
    }
    EXPECT_TRUE(no_work_folders());
}
