// The check run: its stages and their errors, the copy's problems, the computer's
// description and the redaction of every free text.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "engine/base/numtext.h"
#include "engine/compat/system.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/platform/process.h"
#include "tests/engine/compat/compat_test_util.h"

namespace {

namespace compat = dw::dw_compat;
using dwtest::CompatWorld;
using CheckRun = CompatWorld;

// Lists the names in the record's own order, so one comparison with an expected list finds absent,
// extra and misplaced entries.
std::vector<std::string> keys(const compat::Record& r) {
    std::vector<std::string> out;
    for (auto it = r.begin(); it != r.end(); ++it) out.push_back(it.key());
    return out;
}

// The names in the order in which the computer's description must hold them. "version" has to stay
// first, because record_keys skips the first entry.
const std::vector<std::string> ENV_KEYS = {
    "version", "arch",     "cores",      "cpu", "memory_mb", "os", "kernel", "chromeos", "chromeos_milestone",
    "display", "openh264", "load_before"};

// Builds the names expected from a whole check run: version and outcome first, then the computer's
// description without its own "version", then the entries of the stages that were reached. An
// empty tail therefore means that the run stopped before it recorded anything about FFmpeg.
std::vector<std::string> record_keys(std::initializer_list<const char*> tail) {
    std::vector<std::string> k = {"version", "ok", "stage", "error"};
    k.insert(k.end(), ENV_KEYS.begin() + 1, ENV_KEYS.end());
    k.insert(k.end(), tail.begin(), tail.end());
    return k;
}

// Looks at the direct entries of tmp alone. rfind with position 0 can match just at the start,
// which makes it a prefix test.
bool no_work_folder_left(const std::string& tmp) {
    for (const auto& e : std::filesystem::directory_iterator(tmp))
        if (e.path().filename().string().rfind("dateweave_check_", 0) == 0) return false;
    return true;
}

// Tools that stand in for FFmpeg in a private folder, chosen through the engine's
// development hook; the real ones come back when the object goes.
struct StandInTools {
    dwtest::TempDir dir;
    dwtest::EnvGuard env;
    explicit StandInTools(const std::string& ffmpeg_body) {
        write("ffmpeg", ffmpeg_body);
        // ffprobe stays the real one: the script holds the full path found now and hands over its
        // arguments unchanged.
        write("ffprobe", "exec " + *dw::which("ffprobe") + " \"$@\"\n");
        env.set("DATEWEAVE_FFMPEG_DIR", dir.path());
        forget();
    }
    // Members are destroyed after this body, so the environment is restored by hand first; the
    // caches are then emptied with the real settings back in force.
    ~StandInTools() {
        env.restore();
        forget();
    }
    // Empties the engine-wide caches; otherwise answers obtained from one set of tools would be
    // used for the next.
    static void forget() {
        dw::TOOLS.clear();
        dw::ENC_CACHE.clear();
        dw::FFVER.clear();
    }
    // The script runs under bash because a body below uses [[ ]]. The stream is a temporary and
    // closes at the end of its statement, so the file is complete and no longer open for writing
    // when it is run.
    void write(const std::string& name, const std::string& body) {
        std::ofstream(dir / name) << "#!/bin/bash\n" << body;
        ::chmod((dir / name).c_str(), 0755);
    }
};

// Both encoder entries are expected to be libx264, so the FFmpeg in use must offer that encoder.
TEST_F(CheckRun, StampsTheTestClipWithTheRealEngine) {
    const compat::Record r = compat::run_check();
    EXPECT_EQ(r["stage"], "done") << r.dump();
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["error"], "");
    EXPECT_EQ(keys(r), record_keys({"ffmpeg", "encoder", "make_clip_s", "stamp_s", "speed_x_realtime", "used_encoder",
                                    "warnings"}));
    EXPECT_EQ(r["version"], std::string(dw::APP_VERSION));
    EXPECT_EQ(r["used_encoder"], "libx264");
    EXPECT_EQ(r["encoder"], "libx264");
    EXPECT_EQ(r["ffmpeg"].get<std::string>().rfind("ffmpeg version", 0), 0u);
    EXPECT_GT(r["make_clip_s"].get<double>(), 0);
    EXPECT_GT(r["stamp_s"].get<double>(), 0);
    EXPECT_GT(r["speed_x_realtime"].get<double>(), 0);
    // Two decimals at most.
    for (const char* k : {"make_clip_s", "stamp_s", "speed_x_realtime"}) {
        // A value such as 1.23 has no exact binary form, so the hundredfold is compared with the
        // nearest whole number within a small tolerance.
        const double v = r[k].get<double>();
        EXPECT_NEAR(v * 100, std::nearbyint(v * 100), 1e-6) << k;
    }
    EXPECT_TRUE(r["warnings"].is_array());
    EXPECT_TRUE(no_work_folder_left(dir / "tmp"));

    // The same clip cut off long before the stamp could end: the job is cancelled and
    // leaves nothing.
    compat::CHECK_PARAMS.stamp_timeout_s = 0.05;
    const compat::Record cut = compat::run_check();
    EXPECT_EQ(cut["stage"], "stamp");
    // The error is the kind of the exception, a colon and its message, and the message of
    // Cancelled is empty.
    EXPECT_EQ(cut["error"], "Cancelled: ");
    EXPECT_EQ(cut["ok"], false);
    EXPECT_FALSE(cut.contains("stamp_s"));
    EXPECT_TRUE(no_work_folder_left(dir / "tmp"));
}

TEST_F(CheckRun, EachStageReportsItsOwnFailure) {
    {
        dwtest::TempDir nothing;
        // The same empty folder serves as the development hook and as PATH, so neither way leads
        // to a tool.
        dwtest::EnvGuard e{{"DATEWEAVE_FFMPEG_DIR", nothing.path()}, {"PATH", nothing.path()}};
        dw::TOOLS.clear();
        const compat::Record r = compat::run_check();
        EXPECT_EQ(r["stage"], "tools");
        EXPECT_EQ(r["error"].get<std::string>().rfind("FileNotFound: ", 0), 0u) << r["error"];
        EXPECT_FALSE(r.contains("ffmpeg"));
        // Even a run that stops at its first stage carries the full description of the computer.
        EXPECT_EQ(keys(r), record_keys({}));
        // Restored before the cache is cleared, in the same order as in StandInTools, so the next
        // block starts from the usual tools.
        e.restore();
        dw::TOOLS.clear();
    }
    {
        // An FFmpeg that lists no encoder at all.
        StandInTools tools(
            "[ \"$1\" = -version ] && { echo 'ffmpeg version 6.0 Copyright'; exit 0; }\n"
            "[ \"$2\" = -encoders ] && { echo 'Encoders:'; exit 0; }\nexit 1\n");
        const compat::Record r = compat::run_check();
        EXPECT_EQ(r["stage"], "encoder");
        EXPECT_EQ(r["error"].get<std::string>().rfind("NoEncoder: ", 0), 0u) << r["error"];
        EXPECT_EQ(r["ffmpeg"], "ffmpeg version 6.0 Copyright");
        EXPECT_FALSE(r.contains("encoder"));
    }
    {
        // The clip maker fails and names the user's home and the clip it was making.
        StandInTools tools(
            "for a; do last=$a; done\n"
            "if [[ \" $* \" == *testsrc2=s=1920x1080* ]]; then\n"
            "  echo \"cannot open $HOME/Videos/x.mp4 for $last\" >&2; exit 1\nfi\n"
            "exec " +
            *dw::which("ffmpeg") + " \"$@\"\n");
        const compat::Record r = compat::run_check();
        EXPECT_EQ(r["stage"], "test clip");
        EXPECT_EQ(r["ok"], false);
        // The home folder becomes "~" and the work folder "<test>". The text is FFmpeg's own, with
        // its final newline and without the name of an exception in front.
        EXPECT_EQ(r["error"], "cannot open ~/Videos/x.mp4 for <test>/check_src.mp4\n");
        // The time spent on the clip is recorded although making it failed, whereas a cancelled
        // stamp leaves no stamp_s.
        EXPECT_TRUE(r.contains("make_clip_s"));
        EXPECT_FALSE(r.contains("stamp_s"));
        EXPECT_EQ(keys(r), record_keys({"ffmpeg", "encoder", "make_clip_s"}));
        EXPECT_TRUE(no_work_folder_left(dir / "tmp"));
    }
}

TEST(CheckCopy, ProblemsOfTheCopyAreListedInOrder) {
    dw::MediaInfo clip;
    clip.width = 1920;
    clip.height = 1080;
    clip.duration = 10.0;
    clip.audio.push_back({});
    // Makes a copy's description from the clip's, changing just size, duration and sound, so that
    // a reported problem can come from nothing else.
    auto copy = [&](int w, int h, double d, bool audio) {
        dw::MediaInfo c = clip;
        c.width = w;
        c.height = h;
        c.duration = d;
        if (!audio) c.audio.clear();
        return c;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(compat::_copy_problems(copy(1920, 1080, 10.0, true), clip), V{});
    EXPECT_EQ(compat::_copy_problems(copy(1280, 720, 10.0, false), clip), (V{"size 1280x720", "audio missing"}));
    // 0.10 s off is beyond the limit of 0.05 s, and both durations are shown with two decimals.
    EXPECT_EQ(compat::_copy_problems(copy(1920, 1080, 9.9, true), clip), (V{"duration 9.90 vs 10.00"}));
    // In doubles 10.0 - 9.95 comes out slightly above 0.05, as does 10.05 - 10.0, so a bare
    // comparison with 0.05 would report both. The check has to allow for that rounding.
    EXPECT_EQ(compat::_copy_problems(copy(1920, 1080, 9.95, true), clip), V{});  // exactly 0.05 s
    EXPECT_EQ(compat::_copy_problems(copy(1920, 1080, 10.05, true), clip), V{});
    EXPECT_EQ(compat::_copy_problems(copy(1920, 1088, 10.06, true), clip),
              (V{"size 1920x1088", "duration 10.06 vs 10.00"}));
}

TEST_F(CheckRun, CleanHidesPathsAndNames) {
    // One name contains the other, so the longer must be replaced first; otherwise "Alice-Laptop"
    // would turn into "<name>-Laptop". Upper and lower case are treated alike.
    env.set("USER", "alice");
    env.set("LOGNAME", "alice-laptop");
    const std::string home = dir / "home";
    const std::string link = dir / "homelink";
    std::filesystem::create_directory_symlink(home, link);
    env.set("HOME", link);  // the resolved form is hidden too
    // The work folder lies inside the home folder. It has to be replaced before the home folder
    // is, or its path would begin with "~" and no longer match.
    const std::string work = link + "/w/dateweave_check_x";
    // Below /media, /run/media and /home just the folder that names a user or volume is hidden,
    // while a path below /mnt/chromeos is dropped up to the next blank. The last row shows the
    // limit: of 1000 characters the final 600 are kept, the end of a text rather than its
    // beginning.
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"Alice-Laptop and ALICE and alice", "<name> and <name> and <name>"},
        {link + "/Videos/a.mp4 " + home + "/b.mp4", "~/Videos/a.mp4 ~/b.mp4"},
        {work + "/check_src.mp4: bad", "<test>/check_src.mp4: bad"},
        {"/media/usb-stick/clip.mp4", "/media/<user>/clip.mp4"},
        {"/run/media/bob/x.mp4 /home/carol/y.mp4", "/run/media/<user>/x.mp4 /home/<user>/y.mp4"},
        {"at /mnt/chromeos/MyFiles/Downloads/a.mp4 now", "at /mnt/chromeos/... now"},
        {std::string(400, 'a') + std::string(600, 'b'), std::string(600, 'b')},
    };
    for (const auto& c : cases) EXPECT_EQ(compat::_clean(c.in, work), c.out) << c.in;

    // Short names and root are never hidden.
    env.set("USER", "al");
    env.set("LOGNAME", "root");
    // Replacing a two-letter name would spoil ordinary words that contain it, and "root" tells
    // nothing about the user.
    EXPECT_EQ(compat::_clean("al root", ""), "al root");
    // The list may also hold names from other sources, such as the host name, and the same limits
    // apply to them.
    for (const std::string& n : compat::_private_names()) {
        EXPECT_GE(n.size(), 3u);
        EXPECT_NE(n, "root");
    }
}

TEST_F(CheckRun, PrivateNamesComeLongestFirst) {
    env.set("USER", "bob");
    env.set("LOGNAME", "bobby-box");
    const std::vector<std::string> names = compat::_private_names();
    ASSERT_GE(names.size(), 2u);
    // Comparing each neighbouring pair is enough to prove the order of the whole list; equal
    // lengths are allowed.
    for (std::size_t i = 1; i < names.size(); ++i) EXPECT_GE(names[i - 1].size(), names[i].size());
    EXPECT_NE(std::find(names.begin(), names.end(), "bob"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "bobby-box"), names.end());
    // The host name counts up to its first dot. Without a dot, find gives npos and substr keeps
    // the whole name.
    const std::string host = dw::host_name().substr(0, dw::host_name().find('.'));
    // A shorter host name is left out of the list by the rule of at least three characters, so it
    // cannot be expected here.
    if (host.size() >= 3) {
        EXPECT_NE(std::find(names.begin(), names.end(), host), names.end());
    }
}

TEST_F(CheckRun, ReadGivesTextOrNothing) {
    EXPECT_EQ(compat::_read(dir / "missing"), "");
    std::ofstream(dir / "bad.txt", std::ios::binary) << "ab\xff"
                                                     << "cd\xc3\xa9"
                                                     << "fgh";
    // The stray byte 0xff becomes the replacement character U+FFFD, three bytes in UTF-8, while
    // the valid "é" after it is kept.
    EXPECT_EQ(compat::_read(dir / "bad.txt"),
              "ab\xef\xbf\xbd"
              "cd\xc3\xa9"
              "fgh");
    // The limit of 5 counts the stray byte as one: a, b, the replaced byte, c and d. The result is
    // 7 bytes long.
    EXPECT_EQ(compat::_read(dir / "bad.txt", 5),
              "ab\xef\xbf\xbd"
              "cd");
    EXPECT_EQ(compat::_read(dir.path()), "");  // a folder
}

TEST_F(CheckRun, TheComputerIsDescribedFromItsSystemFiles) {
    std::filesystem::create_directories(dir / "etc");
    // The entry is found despite blanks around its equals sign, its quotes are removed, and a line
    // without an equals sign is passed over.
    std::ofstream(dir / "etc/os-release")
        << "NAME=\"Debian\"\nPRETTY_NAME = \"Debian GNU/Linux 12 (bookworm)\"\nJUNK\n";
    std::ofstream(dir / "etc/meminfo") << "MemFree: 1 kB\nMemTotal:       16336716 kB\n";
    // The first "model name" is the one used, without the blanks around it; a machine lists one
    // for each processor.
    std::ofstream(dir / "etc/cpuinfo") << "processor\t: 0\nvendor_id\t: X\nmodel name\t:  Example CPU @ 3.0GHz  \n"
                                       << "model name\t: second\n";
    std::ofstream(dir / "etc/milestone") << "  118 \n";
    compat::SystemFiles files{dir / "etc/os-release", dir / "etc/meminfo", dir / "etc/cpuinfo", dir / "etc/milestone",
                              dir / "etc/no-containers"};
    env.unset("WAYLAND_DISPLAY");
    env.set("DISPLAY", ":0");
    compat::Record r = compat::_environment_from(files);
    EXPECT_EQ(keys(r), ENV_KEYS);
    EXPECT_EQ(r["os"], "Debian GNU/Linux 12 (bookworm)");
    // 16336716 kB divided by 1024 is 15953.8, and the fraction is cut off, not rounded.
    EXPECT_EQ(r["memory_mb"], 15953);
    EXPECT_EQ(r["cpu"], "Example CPU @ 3.0GHz");
    // The milestone file alone is enough here, since the containers folder given above was not
    // created.
    EXPECT_EQ(r["chromeos"], true);
    EXPECT_EQ(r["chromeos_milestone"], "118");
    EXPECT_EQ(r["display"], "x11");
    EXPECT_EQ(r["openh264"], "n/a");
    EXPECT_EQ(r["arch"], compat::machine_name());
    EXPECT_EQ(r["cores"], compat::cpu_count());
    EXPECT_EQ(r["kernel"], dw::first_chars(compat::kernel_release(), 60));

    // A Raspberry Pi names its board, not a model.
    std::ofstream(dir / "etc/cpuinfo") << "processor\t: 0\nHardware\t: BCM2835\n";
    env.set("WAYLAND_DISPLAY", "wayland-0");
    r = compat::_environment_from(files);
    // With no "model name" line in the file, the "Hardware" line supplies the processor.
    EXPECT_EQ(r["cpu"], "BCM2835");
    // DISPLAY is still ":0" at this point, so the Wayland variable takes precedence when both are
    // set.
    EXPECT_EQ(r["display"], "wayland");

    // Nothing to read: the empty values, and the system's own description.
    compat::SystemFiles none{dir / "x1", dir / "x2", dir / "x3", dir / "x4", dir / "x5"};
    env.unset("WAYLAND_DISPLAY");
    // Set but empty counts the same as not set, so the display is reported as "none".
    env.set("DISPLAY", "");
    r = compat::_environment_from(none);
    EXPECT_EQ(r["cpu"], "");
    EXPECT_EQ(r["memory_mb"], 0);
    EXPECT_EQ(r["chromeos"], false);
    EXPECT_EQ(r["chromeos_milestone"], "");
    EXPECT_EQ(r["display"], "none");
    EXPECT_EQ(r["os"], compat::system_description());
    // The ChromeOS containers folder alone marks ChromeOS.
    std::filesystem::create_directory(dir / "x5");
    // The folder is empty and there is still no milestone file: its mere existence decides.
    EXPECT_EQ(compat::_environment_from(none)["chromeos"], true);
}

}  // namespace
