/*
 * Checks how output files are named, which names count as already stamped, and which FFmpeg
 * arguments each audio track gets. Nothing is encoded: one-byte files, folders and links in a
 * temporary folder take up names, and the functions are asked for the next free one or for an
 * argument list.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/job/output_names.h"
#include "tests/engine/test_util.h"

namespace fs = std::filesystem;

namespace {
void touch(const std::string& p) { std::ofstream(p).put('x'); }
}  // namespace

TEST(OutputNames, FirstFreeName) {
    const dwtest::TempDir t;
    const std::string src = t / "clip.MOV";
    touch(src);
    EXPECT_EQ(dw::output_path_for(src), t / "clip_stamped.mp4");
    touch(t / "clip_stamped.mp4.part");  // a job still writing keeps its name
    EXPECT_EQ(dw::output_path_for(src), t / "clip_stamped (2).mp4");
    touch(t / "clip_stamped.mp4");
    touch(t / "clip_stamped (2).mp4");
    touch(t / "clip_stamped (3).mp4.part");
    // A name is free only if neither it nor its ".part" exists. The plain name and (2) are taken
    // by files and (3) by a part alone, which leaves (4).
    EXPECT_EQ(dw::output_path_for(src), t / "clip_stamped (4).mp4");
    fs::create_directory(t / "clip_stamped (4).mp4");               // a folder takes the name too
    // A check that follows links would call this name free, because the target does not exist.
    fs::create_symlink(t / "nowhere", t / "clip_stamped (5).mp4");  // and a dangling link
    EXPECT_EQ(dw::output_path_for(src), t / "clip_stamped (6).mp4");
    // Relative paths resolve against the working folder.
    const dwtest::CwdGuard cwd(t.path());
    // The answer is a full path even though the source was given as a bare name.
    EXPECT_EQ(dw::output_path_for("clip.MOV"), t / "clip_stamped (6).mp4");
}

TEST(OutputNames, OutputFolderAndStems) {
    const dwtest::TempDir t;
    fs::create_directory(t / "out");
    // The source folder need not exist, because its path is used just for the stem here.
    EXPECT_EQ(dw::output_path_for("/videos/clip.MOV", t / "out"), t / "out/clip_stamped.mp4");
    // A stamped copy used as a source gets the suffix once more.
    EXPECT_EQ(dw::output_path_for(t / "clip_stamped.mp4"), t / "clip_stamped_stamped.mp4");
    // Only the last extension is dropped, so the dot inside the name survives. In the next case
    // the leading dot begins the name and not an extension.
    EXPECT_EQ(dw::output_path_for(t / "trip.2024.mts"), t / "trip.2024_stamped.mp4");
    EXPECT_EQ(dw::output_path_for(t / ".clip"), t / ".clip_stamped.mp4");
    EXPECT_EQ(dw::file_stem("/a/b.c/clip"), "clip");
    EXPECT_EQ(dw::file_stem("a/.clip"), ".clip");
    EXPECT_EQ(dw::file_stem("a/clip.MOV"), "clip");
}

TEST(OutputNames, SourceIsNeverItsOwnOutput) {
    const dwtest::TempDir t;
    // Another spelling of the source's path still names the same folder and stem.
    const std::string src = t / "v.mp4";
    touch(src);
    EXPECT_EQ(dw::output_path_for(t.path() + "/./v.mp4"), t / "v_stamped.mp4");
}

TEST(OutputNames, StampedNames) {
    struct Case {
        const char* path;
        bool stamped;
    };
    for (const Case& c : {
             // The ending is matched without regard to case, with or without an extension, and may
             // be followed by a space and a number in brackets. A missing space, a letter or empty
             // brackets spoil it, and in "clip_stamped.mp4.part" the stem is "clip_stamped.mp4".
             Case{"clip_stamped.mp4", true},
             Case{"C:/x/clip_STAMPED (12).mov", true},
             Case{"clip_stamped", true},
             Case{"/v/a_stamped (2).mp4", true},
             Case{"clip_stamped(2).mp4", false},
             Case{"clip_stamped (2a).mp4", false},
             Case{"clip_stamped ().mp4", false},
             Case{"clip_stamped_old.mp4", false},
             Case{"clip_stamped.mp4.part", false},
             Case{"clip.mp4", false},
         }) {
        EXPECT_EQ(dw::is_stamped_name(c.path), c.stamped) << c.path;
    }
}

TEST(OutputNames, AudioArguments) {
    dw::MediaInfo info;
    EXPECT_TRUE(dw::audio_args(info).empty());
    // The numbers are track index, channels and sample rate. "0:2" uses the index in the source,
    // while "a:1" counts the audio tracks of the output from 0. The aac track is copied; the
    // 192000 Hz one is encoded with 384k for six channels and brought down to 48000 Hz.
    info.audio = {{1, "aac", 2, 48000}, {2, "pcm_s24le", 6, 192000}};
    EXPECT_EQ(dw::audio_args(info), (std::vector<std::string>{"-map", "0:1", "-c:a:0", "copy", "-map", "0:2", "-c:a:1",
                                                              "aac", "-b:a:1", "384k", "-ar:a:1", "48000"}));
    // Here mp3 is copied and the rest become aac: 128k for one channel or an unknown count of 0,
    // and 256k for two. 96000 Hz and an unknown rate of 0 add no -ar argument.
    info.audio = {{0, "opus", 1, 48000}, {3, "mp3", 2, 44100}, {4, "pcm_s16le", 0, 96000}, {5, "flac", 2, 0}};
    EXPECT_EQ(dw::audio_args(info),
              (std::vector<std::string>{"-map",   "0:0",  "-c:a:0", "aac", "-b:a:0", "128k", "-map",   "0:3",
                                        "-c:a:1", "copy", "-map",   "0:4", "-c:a:2", "aac",  "-b:a:2", "128k",
                                        "-map",   "0:5",  "-c:a:3", "aac", "-b:a:3", "256k"}));
}
