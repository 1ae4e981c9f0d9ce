/*
 * Pins down the default values of the engine's plain records, the way its exceptions fall into
 * catchable categories, and the exact wording of messages that reach the user. A changed default
 * or a moved base class shows up here first. The record tests build objects with few or no values
 * given and look at the rest; the error tests throw each class and see which handler takes it.
 */
#include <gtest/gtest.h>

#include "engine/stamp_engine.h"

TEST(Records, MediaInfoDefaultsArePerRecord) {
    // The values are given by position, so a field added or moved among these fourteen would shift
    // the others. The fields checked next are left to their defaults.
    dw::MediaInfo a{"/v.mp4", 10.0, 1920, 1080, 1920, 1080, 0, 25.0, "25/1", "h264", 0, 0.0, 0.0, 250};
    EXPECT_EQ(a.duration_source, "container");
    EXPECT_EQ(a.bit_depth, 8);
    EXPECT_TRUE(a.audio.empty() && a.tags.empty() && a.dropped.empty() && a.probe_notes.empty() && a.hints.empty());
    // The copy must own its maps: what is put into b may not appear in a.
    dw::MediaInfo b = a;
    b.tags["k"] = "v";
    b.hints["_srt"] = std::monostate{};
    EXPECT_TRUE(a.tags.empty());
    EXPECT_TRUE(a.hints.empty());
    EXPECT_NE(a, b);
    // A stored "none" differs from an absent key.
    EXPECT_EQ(b.hints.count("_srt"), 1u);
}

TEST(Records, DefaultStampAndOtherDefaults) {
    const dw::StampSettings s;
    EXPECT_EQ(s.date_fmt, "short");
    EXPECT_EQ(s.time_fmt, "hms12");
    EXPECT_EQ(s.font_family, dw::DEFAULT_FONT);
    EXPECT_EQ(s.font_style, "Bold");
    EXPECT_EQ(s.font_size, 0);
    EXPECT_EQ(s.color, "#FFFFFF");
    EXPECT_TRUE(s.outline);
    EXPECT_FALSE(s.box || s.shadow || s.report);
    EXPECT_EQ(s.position, "bl");
    EXPECT_EQ(s.interval, 5.0);
    EXPECT_EQ(s.quality, "high");
    EXPECT_EQ(s.out_dir, "");
    // Just the first field is given here, and the other fields fall back to their defaults.
    const dw::AudioStream a{3};
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.sample_rate, 48000);
    const dw::JobResult r{true};
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.src_sha256.empty() && r.out_sha256.empty() && r.report.empty());
}

TEST(Errors, CategoriesCatchTheirClasses) {
    // Runs a callable that throws and names the handler that took the exception, followed by its
    // kind(). Handlers are tried from top to bottom and the first match wins, so dw::Error stands
    // last: higher up it would swallow the classes derived from it. kind() must give the thrown
    // class even through a reference to a base, as in "value:NotAVideo".
    auto category = [](auto thrower) -> std::string {
        try {
            thrower();
        } catch (const dw::ValueError& e) {
            return std::string("value:") + e.kind();
        } catch (const dw::RuntimeError& e) {
            return std::string("runtime:") + e.kind();
        } catch (const dw::FileNotFound& e) {
            return std::string("notfound:") + e.kind();
        } catch (const dw::OSError& e) {
            return std::string("os:") + e.kind();
        } catch (const dw::Error& e) {
            return std::string("root:") + e.kind();
        }
        // Reached when the callable returns without throwing, which then fails the comparison.
        return "none";
    };
    EXPECT_EQ(category([] { throw dw::NotAVideo("This is a still picture, not a video."); }), "value:NotAVideo");
    EXPECT_EQ(category([] { throw dw::AmbiguousTime("x"); }), "value:AmbiguousTime");
    EXPECT_EQ(category([] { throw dw::NonexistentTime("x"); }), "value:NonexistentTime");
    EXPECT_EQ(category([] { throw dw::NoEncoder(); }), "runtime:NoEncoder");
    EXPECT_EQ(category([] { throw dw::CodecMissing("missing", "x"); }), "notfound:CodecMissing");
    EXPECT_EQ(category([] { throw dw::FileExists("x"); }), "os:FileExists");
    EXPECT_EQ(category([] { throw dw::Cancelled(); }), "root:Cancelled");
    EXPECT_EQ(category([] { throw dw::TimeoutExpired({"ffprobe", "-v"}, 2.5); }), "root:TimeoutExpired");
    // A cancelled job carries no text, which is why the check run reports it as "Cancelled: " with
    // nothing after the colon.
    EXPECT_STREQ(dw::Cancelled().what(), "");
}

TEST(Errors, NoEncoderMessage) {
    EXPECT_EQ(dw::NoEncoder().what(), dw::NO_ENCODER_MESSAGE);
    // An empty detail counts as no detail, so no empty "FFmpeg said" part is added.
    EXPECT_EQ(dw::NoEncoder("").what(), dw::NO_ENCODER_MESSAGE);
    EXPECT_EQ(std::string(dw::NoEncoder("Unknown encoder 'libx264'").what()),
              std::string(dw::NO_ENCODER_MESSAGE) + "\n\n(FFmpeg said: Unknown encoder 'libx264')");
    EXPECT_TRUE(dw::NO_ENCODER_MESSAGE.ends_with(dw::MEDIA_FEATURE_PACK_URL));
    // Three paragraphs: what is wrong, what to do, the address.
    const std::string m(dw::NO_ENCODER_MESSAGE);
    // Two blank lines must exist and no third. Adding 2 steps over the separator just found, so
    // that each search starts in the next paragraph.
    const auto first = m.find("\n\n");
    const auto second = m.find("\n\n", first + 2);
    // Stops here if the second separator is absent, since the lines below compute positions from
    // it.
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(m.find("\n\n", second + 2), std::string::npos);
    EXPECT_EQ(m.substr(second + 2), dw::MEDIA_FEATURE_PACK_URL);
}

TEST(Errors, TimeoutNamesCommandAndLimit) {
    const dw::TimeoutExpired t({"ffprobe", "-v", "error"}, 120);
    // The words of the command are joined with single spaces, and a whole number of seconds is
    // printed without decimals.
    EXPECT_STREQ(t.what(), "Command 'ffprobe -v error' timed out after 120 seconds");
    EXPECT_EQ(t.timeout(), 120);
}
