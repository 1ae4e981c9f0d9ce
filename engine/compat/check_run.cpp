// The check itself: a built-in test clip stamped the way a user's video is, timed and
// checked, and a short description of the computer. Free texts that can hold a path
// or a name pass through _clean before they go into the record.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include <QRegularExpression>
#include <QString>

#include "engine/base/cancel.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/compat/compat.h"
#include "engine/compat/compat_detail.h"
#include "engine/compat/system.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/tools.h"
#include "engine/job/job.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/probe/probe.h"
#include "engine/selftest/fixtures.h"
#include "engine/start/start_time.h"

namespace dw::dw_compat {

// run_check copies these values when it starts, so a later change does not reach a run already
// under way.
CheckParams CHECK_PARAMS;

namespace {

// Counted in characters, not bytes, and taken from the end of the text.
constexpr std::size_t CLEAN_KEEP = 600;
constexpr double CLIP_TIMEOUT_S = 600;
constexpr double DURATION_TOLERANCE = 0.05;
constexpr std::size_t MAX_WARNINGS = 5;

using Clock = std::chrono::steady_clock;

// Ties go to the even digit in the default rounding mode: 0.125 becomes 12.5, then 12, then 0.12.
double round2(double v) { return std::nearbyint(v * 100.0) / 100.0; }

// The steady clock keeps the timings right when the system time is changed during a run.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string stripped(std::string_view s) { return std::string(strip(s)); }

// Sets the cancel event once `seconds` have passed, unless stopped first. The thread
// is joined when the object goes, so it never outlives the job it guards.
class CancelTimer {
public:
    // The thread holds a reference to `event`, so the event must outlive the timer.
    CancelTimer(CancelEvent& event, double seconds)
        : thread_([this, &event, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate form ignores spurious wake-ups and returns false only if the time
              // ran out with `stopped_` still unset. It also sees a stop that came before the wait
              // began.
              if (!cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopped_; })) event.set();
          }) {}
    ~CancelTimer() { stop(); }
    void stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
        // The joinable test lets the destructor call stop again after an explicit stop.
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    // Must stay the last member: members are built in declaration order, and the thread uses the
    // three above as soon as it starts.
    std::thread thread_;
};

// Returns the first capture group, not the whole match, so the pattern needs a group.
std::optional<std::string> first_match(const std::string& text, const std::regex& re) {
    std::smatch m;
    if (!std::regex_search(text, m, re)) return std::nullopt;
    return m[1].str();
}

// "KEY=value" lines; the value without blanks around it and without double quotes at
// either end. A later line replaces an earlier one.
std::map<std::string, std::string> os_release_fields(const std::string& text) {
    std::map<std::string, std::string> fields;
    for (const std::string& line : split_lines(text)) {
        const auto eq = line.find('=');
        // Without "=", `eq` is npos and the whole line becomes the key, with an empty value.
        const std::string key = stripped(std::string_view(line).substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : stripped(std::string_view(line).substr(eq + 1));
        // PRETTY_NAME="Some Linux" gives Some Linux. A value of nothing but quotes finds no other
        // character and becomes empty.
        const auto first = value.find_first_not_of('"');
        const auto last = value.find_last_not_of('"');
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        // Drops blank lines only; a line such as "=x" is kept under the empty key.
        if (!key.empty() || eq != std::string::npos) fields[key] = value;
    }
    return fields;
}

// The program's own errors are named by their kind; others get the general word "Exception".
std::string error_text(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Error*>(&e)) return std::string(own->kind()) + ": " + own->what();
    return std::string("Exception: ") + e.what();
}

// An unset variable and an empty one look the same to the callers.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

// `limit` counts characters. A file that read_head gives nothing for reads as empty text, so
// callers need no separate case for it.
std::string _read(const std::string& path, std::size_t limit) {
    // A UTF-8 character has at most four bytes: that many bytes always hold `limit` characters.
    const auto bytes = read_head(path, limit * 4, true);
    if (!bytes) return {};
    return first_chars(decode_tool_output(*bytes), limit);
}

// Collects the login and host names that _clean hides. A lookup that throws is skipped, and the
// names found otherwise still count.
std::vector<std::string> _private_names() {
    std::vector<std::string> found;
    auto add = [&](std::string name) {
        if (std::find(found.begin(), found.end(), name) == found.end()) found.push_back(std::move(name));
    };
    add(env_text("USER"));
    add(env_text("LOGNAME"));
    try {
        add(user_name());
    } catch (...) {}
    try {
        const std::string host = host_name();
        // Only the part before the first dot is kept, so "box.lan" gives "box"; without a dot, the
        // whole name.
        add(host.substr(0, host.find('.')));
    } catch (...) {}
    std::vector<std::string> names;
    for (const std::string& n : found)
        if (QString::fromStdString(n).toUcs4().size() >= 3 && n != "root") names.push_back(n);
    // Longest first, because _clean replaces in this order: with "dev" before "devbox", the longer
    // name would end up as "<name>box".
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).toUcs4().size() > QString::fromStdString(b).toUcs4().size();
    });
    return names;
}

// Replaces from the specific to the general: work folder, home folders, other users' folders, then
// bare names. An earlier name replacement would change the paths that the steps before it look
// for.
std::string _clean(const std::string& text, const std::string& work) {
    QString s = QString::fromStdString(text);
    if (!work.empty()) s.replace(QString::fromStdString(work), QStringLiteral("<test>"));

    std::vector<std::string> homes;
    const std::string home = home_dir();
    homes.push_back(home);
    if (!home.empty()) {
        // The home folder may be reached through a symbolic link, and a text can hold either
        // spelling.
        const std::string resolved = real_path(home);
        if (resolved != home) homes.push_back(resolved);
    }
    // The longer path goes first, in case one spelling is the beginning of the other.
    std::stable_sort(homes.begin(), homes.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& h : homes)
        if (!h.empty() && h != "/" && h != "~") s.replace(QString::fromStdString(h), QStringLiteral("~"));

    // Everything up to the next blank goes, since the folders below a ChromeOS share carry the
    // user's own names.
    static const QRegularExpression CHROMEOS(QStringLiteral("/mnt/chromeos/\\S+"));
    // Only the part right after the parent folder is hidden: /media/disk1/a.mp4 becomes
    // /media/<user>/a.mp4.
    static const QRegularExpression USER_FOLDER(QStringLiteral("/(home|media|run/media)/[^/\\s]+"));
    s.replace(CHROMEOS, QStringLiteral("/mnt/chromeos/..."));
    s.replace(USER_FOLDER, QStringLiteral("/\\1/<user>"));

    // Matches anywhere in the text, even inside a word, which is why _private_names leaves out
    // "root" and names under three characters.
    for (const std::string& name : _private_names())
        s.replace(QString::fromStdString(name), QStringLiteral("<name>"), Qt::CaseInsensitive);
    // Cut only after the replacements: a path cut in half first would no longer match them.
    return last_chars(s.toStdString(), CLEAN_KEEP);
}

// An empty list means the copy passed. The expected size is that of the test pattern run_check
// generates and is not read from `clip`; only the duration is compared with it.
std::vector<std::string> _copy_problems(const MediaInfo& copy, const MediaInfo& clip) {
    std::vector<std::string> problems;
    if (copy.width != 1920 || copy.height != 1080)
        problems.push_back("size " + int_text(copy.width) + "x" + int_text(copy.height));
    // Compared as the texts show them, so a difference of exactly 0.05 s is no problem.
    if (std::fabs(round2(copy.duration) - round2(clip.duration)) > DURATION_TOLERANCE + 1e-9)
        problems.push_back("duration " + fixed_text(copy.duration, 2) + " vs " + fixed_text(clip.duration, 2));
    if (copy.audio.empty()) problems.emplace_back("audio missing");
    return problems;
}

Record _environment_from(const SystemFiles& files) {
    const auto release = os_release_fields(_read(files.os_release, 4096));
    static const std::regex MEM(R"(MemTotal:\s+(\d+)\s+kB)");
    // The first matching line in the file wins, whichever label it has. The blanks are space and
    // tab only, so an empty value cannot pull in the next line.
    static const std::regex CPU(R"((?:^|\n)(?:model name|Hardware|Model)[ \t]*:[ \t]*([^\n]+))");
    long long memory_mb = 0;
    if (const auto kb = first_match(_read(files.meminfo, 4096), MEM)) {
        try {
            // Whole-number division: 8038400 kB gives 7850. A number too large for stoll throws,
            // and the memory stays 0.
            memory_mb = std::stoll(*kb) / 1024;
        } catch (...) {}
    }
    std::string cpu;
    if (const auto model = first_match(_read(files.cpuinfo, 65536), CPU)) cpu = first_chars(strip(*model), 80);
    const std::string milestone = stripped(_read(files.cros_milestone, 64));

    std::string os;
    if (const auto it = release.find("PRETTY_NAME"); it != release.end()) os = it->second;
    // Covers both a missing PRETTY_NAME and an empty one.
    if (os.empty()) os = system_description();

    // Wayland is tested first because such a session usually sets DISPLAY as well, for X11
    // programs.
    std::string display = "none";
    if (!env_text("WAYLAND_DISPLAY").empty())
        display = "wayland";
    else if (!env_text("DISPLAY").empty())
        display = "x11";

    Record env;
    env["version"] = std::string(APP_VERSION);
    env["arch"] = machine_name();
    env["cores"] = cpu_count();
    env["cpu"] = cpu;
    env["memory_mb"] = memory_mb;
    env["os"] = first_chars(os, 80);
    env["kernel"] = first_chars(kernel_release(), 60);
    // Either sign is enough: a milestone text or the containers folder.
    env["chromeos"] = !milestone.empty() || is_folder(files.cros_containers);
    env["chromeos_milestone"] = first_chars(milestone, 10);
    env["display"] = display;
    // This build's FFmpeg never uses the OpenH264 library (its codec switch is off).
    env["openh264"] = "n/a";
    const std::optional<double> load = load_average();
    // Null tells an unknown load apart from a load of 0.
    env["load_before"] = load ? Record(round2(*load)) : Record(nullptr);
    return env;
}

Record environment() { return _environment_from(SystemFiles{}); }

// "stage" is set before each step, so after a failure it names the step that did not finish. "ok"
// starts false and can become true only once the stamped copy has been checked.
Record run_check() {
    Record r;
    r["version"] = std::string(APP_VERSION);
    r["ok"] = false;
    r["stage"] = "start";
    r["error"] = "";
    // Declared outside the try block so that the handlers can hide its path and the last step can
    // remove it.
    std::string work;
    const CheckParams params = CHECK_PARAMS;
    try {
        const Record env = environment();
        for (auto it = env.begin(); it != env.end(); ++it) r[it.key()] = *it;
        r["ok"] = false;
        r["stage"] = "temp folder";
        work = make_work_dir("dateweave_check_");

        r["stage"] = "tools";
        const ToolPair tools = find_tools();
        const std::vector<std::string> version_lines = split_lines(ffmpeg_version());
        r["ffmpeg"] = version_lines.empty() ? std::string() : first_chars(version_lines.front(), 80);

        r["stage"] = "encoder";
        r["encoder"] = detect_encoder();

        r["stage"] = "test clip";
        const std::string clip = work + "/check_src.mp4";
        const std::string secs = std::to_string(params.clip_seconds);
        const auto t_clip = Clock::now();
        // Both inputs are generated by FFmpeg's lavfi sources, a moving 1080p pattern at 30 fps
        // and a 440 Hz tone, so no user file is read.
        std::vector<std::string> cmd = {tools.ffmpeg,
                                        "-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=s=1920x1080:r=30:d=" + secs,
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=f=440:d=" + secs};
        for (std::string& a : h264_args(tools.ffmpeg)) cmd.push_back(std::move(a));
        for (const char* a : {"-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"}) cmd.emplace_back(a);
        cmd.push_back(clip);
        const Result made = _run(cmd, CLIP_TIMEOUT_S);
        // Recorded before the exit status is looked at, so a failed attempt carries its time too.
        r["make_clip_s"] = round2(seconds_since(t_clip));
        // A failed FFmpeg run does not throw here; the record keeps the stage "test clip" and the
        // cleaned error output.
        if (made.returncode != 0) {
            r["error"] = _clean(made.stderr, work);
        } else {
            r["stage"] = "read clip";
            const MediaInfo info = probe(clip);

            r["stage"] = "stamp";
            StampSettings st;
            st.date_fmt = "short";
            st.time_fmt = "hms12";
            st.position = "bl";
            st.report = false;
            st.encoder = "auto";
            // Five seconds before a new year, so in a longer clip every part of the date and time
            // changes. The fields are fixed and valid, so the result is dereferenced unchecked.
            const StartInfo start = custom_start(*WallTime::from_fields(2026, 12, 31, 23, 59, 55));

            const auto t_stamp = Clock::now();
            // Declared before the timer's block, since the timer's thread may set it until that
            // block ends.
            CancelEvent cancel;
            JobResult job;
            {
                // The inner block joins the timer before the time is taken and the result is read,
                // and also when run_job throws.
                CancelTimer timer(cancel, params.stamp_timeout_s);
                job = run_job(info, start, st, {}, &cancel, std::nullopt, work + "/check_stamped.mp4");
            }
            const double stamp_s = seconds_since(t_stamp);
            r["stamp_s"] = round2(stamp_s);
            // Clip seconds per second of work: 10 s stamped in 4 s gives 2.5. Null avoids a
            // division by zero.
            r["speed_x_realtime"] = stamp_s > 0 ? Record(round2(info.duration / stamp_s)) : Record(nullptr);
            r["used_encoder"] = job.encoder;
            Record warnings = Record::array();
            // Only the first five warnings go in, each cleaned on its own, which bounds the
            // record's size.
            for (std::size_t i = 0; i < job.warnings.size() && i < MAX_WARNINGS; ++i)
                warnings.push_back(_clean(job.warnings[i], work));
            r["warnings"] = warnings;

            r["stage"] = "check output";
            // Probes the written file itself, so the checks rest on what is on disk and not only
            // on the job's own report.
            const MediaInfo copy = probe(job.output);
            const std::vector<std::string> problems = _copy_problems(copy, info);
            std::string joined;
            for (const std::string& p : problems) joined += (joined.empty() ? "" : "; ") + p;
            r["error"] = joined;
            // Both must hold: the copy shows no problem and the job itself reported success.
            r["ok"] = problems.empty() && job.ok;
            r["stage"] = "done";
        }
    } catch (const std::exception& e) {
        // Exception texts often quote file paths, so they are cleaned like any other free text.
        r["error"] = _clean(error_text(e), work);
        r["ok"] = false;
    } catch (...) {
        r["error"] = _clean("Exception: unknown error", work);
        r["ok"] = false;
    }
    // Reached after success and after a caught failure alike. `work` is still empty if the run
    // failed before its folder was made.
    if (!work.empty()) remove_tree(work);
    return r;
}

}  // namespace dw::dw_compat
