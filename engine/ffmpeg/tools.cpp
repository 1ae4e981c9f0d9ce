#include "engine/ffmpeg/tools.h"
#include "engine/ffmpeg/tools_detail.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

#include <QRegularExpression>
#include <QString>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/openh264.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/platform/process.h"

namespace dw {

Guarded<ToolPair> TOOLS;
Guarded<std::set<std::string>> FILTERS;
Guarded<std::string> FFVER;
Guarded<bool> TEXT_ALIGN;
Guarded<std::pair<bool, std::string>> LICENSE;

namespace {

constexpr double VERSION_TIMEOUT = 20;
constexpr double FILTERS_TIMEOUT = 30;
constexpr double BUILDCONF_TIMEOUT = 20;
constexpr double HELP_TIMEOUT = 20;
constexpr double POLL_SECONDS = 0.1;
constexpr std::size_t REASON_CHARS = 200;

// On Linux the usual FFmpeg is the distribution's, so the advice names its package
// first. Callers match the first words ("FFmpeg was not found", "FFmpeg could not start").
constexpr std::string_view NOT_FOUND_MESSAGE =
    "FFmpeg was not found. Install FFmpeg with the system's package manager (sudo apt install ffmpeg) or put ffmpeg "
    "and ffprobe in the 'ffmpeg' folder next to Date Weave.";
constexpr std::string_view CANNOT_START_HEAD = "FFmpeg could not start (";
constexpr std::string_view CANNOT_START_TAIL = ") - reinstall FFmpeg (sudo apt install --reinstall ffmpeg):";
constexpr std::string_view TOO_OLD_MESSAGE = "The FFmpeg found is too old - Date Weave needs FFmpeg 5.1 or newer:";

// Flags that make an FFmpeg build GPL or non-free, in the order the verdict names them.
constexpr std::string_view NON_LGPL_FLAGS[] = {
    "--enable-gpl",     "--enable-nonfree",    "--enable-libx264", "--enable-libx265",
    "--enable-libxvid", "--enable-libvidstab", "--enable-frei0r",
};

// The output of a tool run, read back whole.
std::string read_output(const UniqueFd& fd) {
    std::string out;
    if (const int err = read_whole(fd.get(), out); err != 0)
        throw os_error(err, "Cannot read the output of a tool run");
    return out;
}

// Length of the valid UTF-8 sequence at s[i], or the length of its longest valid
// start (at least 1) as a negative number when the sequence is broken there.
int utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) return 1;
    int need;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return -k;
        const auto c = static_cast<unsigned char>(s[i + k]);
        const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) return -k;
    }
    return need + 1;
}

// The first line of the text, if it has any (a line ends at LF or CR).
std::optional<std::string> first_line(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text.substr(0, text.find_first_of("\n\r")));
}

std::string describe(const std::exception& e) {
    if (const auto* d = dynamic_cast<const Error*>(&e)) return std::string(d->kind()) + ": " + e.what();
    return std::string("Error: ") + e.what();
}

bool is_regular_file(const std::string& path) { return file_status(path).kind == FileKind::regular; }

// The first line of `ffmpeg -version`; unset when the run fails or prints nothing.
std::optional<std::string> version_first_line(const std::string& ffmpeg) {
    try {
        return first_line(_run({ffmpeg, "-version"}, VERSION_TIMEOUT).stdout);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int clamp_int(const QString& digits) {
    bool ok = false;
    const qlonglong v = digits.toLongLong(&ok);
    if (!ok || v > INT_MAX) return INT_MAX;
    return static_cast<int>(v);
}

}  // namespace

// ---- tool runner ------------------------------------------------------------------

std::string decode_tool_output(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const int len = utf8_sequence(bytes, i);
        if (len > 0) {
            text.append(bytes.substr(i, static_cast<std::size_t>(len)));
            i += static_cast<std::size_t>(len);
        } else {
            text += "\xEF\xBF\xBD";
            i += static_cast<std::size_t>(-len);
        }
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

Result _run(const std::vector<std::string>& args, double timeout, const std::optional<std::string>& cwd,
            const CancelEvent* cancel) {
    const UniqueFd out = anonymous_file(temp_dir());
    const UniqueFd err = anonymous_file(temp_dir());

    PopenOptions options;
    options.stdout = Stream::to_fd(out.get());
    options.stderr = Stream::to_fd(err.get());
    options.cwd = cwd;
    ChildPtr child = _popen(args, options);
    const auto t0 = std::chrono::steady_clock::now();

    // However the run ends, the child is ended, collected and forgotten.
    struct Finish {
        ChildPtr& child;
        ~Finish() {
            try {
                if (child->running()) {
                    child->kill();
                    child->wait();
                }
            } catch (...) {}
            _forget(child);
        }
    } finish{child};

    for (;;) {
        if (child->wait_for(POLL_SECONDS)) break;
        if (cancel != nullptr && cancel->is_set()) {
            child->kill();
            child->wait();
            throw Cancelled();
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - t0;
        if (timeout != 0 && elapsed.count() > timeout) {
            child->kill();
            child->wait();
            throw TimeoutExpired(args, timeout);
        }
    }
    Result r;
    r.returncode = child->returncode().value_or(-1);
    r.stdout = decode_tool_output(read_output(out));
    r.stderr = decode_tool_output(read_output(err));
    return r;
}

// ---- FFmpeg discovery and version gate ----------------------------------------------

std::vector<ToolPair> _tool_candidates() {
    std::vector<ToolPair> out;
    // A development run can point the first place at a folder of its own (tests do).
    std::string folder = dev_env("DATEWEAVE_FFMPEG_DIR");
    if (folder.empty()) folder = app_dir() + "/ffmpeg";
    out.push_back({folder + "/ffmpeg", folder + "/ffprobe"});
    const auto ffmpeg = which("ffmpeg");
    const auto ffprobe = which("ffprobe");
    if (ffmpeg && ffprobe) out.push_back({real_path(*ffmpeg), real_path(*ffprobe)});
    return out;
}

std::optional<VersionPair> parse_version_line(std::string_view line) {
    const QString text = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    const QRegularExpression numbered(QStringLiteral(R"(version\s+n?(\d+)\.(\d+))"));
    const QRegularExpression dated(QStringLiteral(R"(version\s+(\d{4})-\d\d-\d\d)"));
    if (const auto m = numbered.match(text); m.hasMatch())
        return VersionPair{clamp_int(m.captured(1)), clamp_int(m.captured(2))};
    if (const auto m = dated.match(text); m.hasMatch())
        return clamp_int(m.captured(1)) >= 2023 ? VersionPair{99, 0} : VersionPair{0, 0};
    return std::nullopt;
}

namespace {

std::optional<VersionPair> version_of(const std::optional<std::string>& line) {
    if (!line) return VersionPair{0, 0};
    return parse_version_line(*line);
}

}  // namespace

std::optional<VersionPair> ffmpeg_version_tuple(const std::string& ffmpeg) {
    return version_of(version_first_line(ffmpeg));
}

std::string _start_failure(const std::string& ffmpeg) {
    Result r;
    try {
        r = _run({ffmpeg, "-version"}, VERSION_TIMEOUT);
    } catch (const std::exception& e) {
        return first_chars(describe(e), REASON_CHARS);
    }
    if (r.returncode == 0 && !strip(r.stdout).empty()) return "";
    const std::string text = r.stderr.empty() ? "exit code " + int_text(r.returncode) : r.stderr;
    return first_chars(one_line(text), REASON_CHARS);
}

namespace {

// The search of _choose_tools; `accepted_line` receives the first line of the accepted
// ffmpeg's -version output, which is also the build's version line.
ToolPair choose_tools(const std::vector<ToolPair>& candidates, std::optional<std::string>& accepted_line) {
    std::vector<std::string> notes;
    std::string refused;  // the refused programs, for the heading of a start failure
    for (const ToolPair& c : candidates) {
        if (!is_regular_file(c.ffmpeg) || !is_regular_file(c.ffprobe)) continue;
        accepted_line = version_first_line(c.ffmpeg);
        const auto version = version_of(accepted_line);
        if (!version || *version >= MIN_FFMPEG) return c;
        const std::string why = *version == VersionPair{0, 0} ? _start_failure(c.ffmpeg) : std::string();
        if (!why.empty())
            notes.push_back(c.ffmpeg + " (could not start: " + why + ")");
        else
            notes.push_back(c.ffmpeg + " (version " + int_text(version->first) + "." + int_text(version->second) + ")");
        refused += (refused.empty() ? "" : ", ") + c.ffmpeg;
    }
    if (notes.empty()) throw FileNotFound(std::string(NOT_FOUND_MESSAGE));
    bool all_start = true;
    std::string listed;
    for (const auto& n : notes) {
        all_start = all_start && n.find("could not start") != std::string::npos;
        listed += "\n" + n;
    }
    // The file list shows only the first line, so a start failure names the programs there.
    const std::string heading = all_start ? std::string(CANNOT_START_HEAD) + refused + std::string(CANNOT_START_TAIL)
                                          : std::string(TOO_OLD_MESSAGE);
    throw FileNotFound(heading + listed);
}

}  // namespace

ToolPair _choose_tools(const std::vector<ToolPair>& candidates) {
    std::optional<std::string> line;
    return choose_tools(candidates, line);
}

ToolPair find_tools() {
    if (auto cached = TOOLS.get()) return *cached;
    // A build whose FFmpeg needs OpenH264 starts no FFmpeg run while the codec is not
    // ready. Debian's FFmpeg has libx264, so this build has the switch off.
    if (needs_openh264()) {
        if (const std::string state = openh264_state(); state != "ok") throw codec_missing(state);
    }
    std::optional<std::string> line;
    ToolPair found = choose_tools(_tool_candidates(), line);
    TOOLS.set(found);
    // The accepting -version run already printed the version line: no second run for it.
    if (line && !line->empty() && ffmpeg_version_cached().empty()) FFVER.set(*line);
    return found;
}

// ---- build facts --------------------------------------------------------------------

std::set<std::string> parse_filter_list(std::string_view listing) {
    const QRegularExpression line(QStringLiteral(R"(^\s*[A-Z.|]{2,3}\s+(\w+)\s)"), QRegularExpression::MultilineOption);
    std::set<std::string> names;
    const QString text = QString::fromUtf8(listing.data(), static_cast<qsizetype>(listing.size()));
    for (auto it = line.globalMatch(text); it.hasNext();) names.insert(it.next().captured(1).toStdString());
    return names;
}

namespace {

// Held while a round of fact queries runs, so that a second caller waits for that round
// instead of repeating its runs. Only the short cache and live-set locks are taken inside.
std::mutex FACTS_LOCK;

// Why a query of the round failed, for the answers that say so.
struct FactFailures {
    std::string version;
    std::string license;
};

// Runs the tasks at the same time, each on a thread of its own (the first on the calling
// thread), and returns once all have ended. Each thread starts and awaits its own child,
// because the parent-death signal is tied to the thread that started the child.
void run_together(const std::vector<std::function<void()>>& tasks) {
    const auto guarded = [](const std::function<void()>& task) {
        try {
            task();
        } catch (...) {
            // A task records its own failures; nothing may escape a thread.
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < tasks.size(); ++i) {
        try {
            threads.emplace_back(guarded, std::cref(tasks[i]));
        } catch (const std::system_error&) {
            guarded(tasks[i]);  // no thread to spare: run it here
        }
    }
    if (!tasks.empty()) guarded(tasks[0]);
    for (auto& t : threads) t.join();
}

// Fills every build fact that is not known yet, one ffmpeg run each, all at the same
// time. Throws only find_tools' error.
FactFailures fill_build_facts() {
    const ToolPair tools = find_tools();
    const std::lock_guard lock(FACTS_LOCK);
    FactFailures failed;
    std::vector<std::function<void()>> tasks;
    if (!FILTERS.get()) {
        tasks.emplace_back([&] {
            std::string listing;
            try {
                listing = _run({tools.ffmpeg, "-hide_banner", "-filters"}, FILTERS_TIMEOUT).stdout;
            } catch (const std::exception&) {
                // A broken or hung listing means no optional filter is offered, for good.
            }
            FILTERS.set(parse_filter_list(listing));
        });
    }
    if (!TEXT_ALIGN.get()) {
        tasks.emplace_back([&] {
            std::string help;
            try {
                help = _run({tools.ffmpeg, "-hide_banner", "-h", "filter=drawtext"}, HELP_TIMEOUT).stdout;
            } catch (const std::exception&) {
                // Unreadable help: leave the option out, which every drawtext accepts.
            }
            TEXT_ALIGN.set(help_lists_option(help, "text_align"));
        });
    }
    if (ffmpeg_version_cached().empty()) {
        tasks.emplace_back([&] {
            try {
                const auto line = first_line(_run({tools.ffmpeg, "-version"}, VERSION_TIMEOUT).stdout);
                if (line && !line->empty())
                    FFVER.set(*line);
                else
                    failed.version = "ffmpeg -version printed no version line";
            } catch (const std::exception& e) {
                failed.version = e.what();
            }
        });
    }
    if (!LICENSE.get()) {
        tasks.emplace_back([&] {
            try {
                LICENSE.set(
                    license_verdict(_run({tools.ffmpeg, "-hide_banner", "-buildconf"}, BUILDCONF_TIMEOUT).stdout));
            } catch (const std::exception& e) {
                failed.license = describe(e);
            }
        });
    }
    run_together(tasks);
    return failed;
}

}  // namespace

std::set<std::string> ffmpeg_filters() {
    if (auto cached = FILTERS.get()) return *cached;
    fill_build_facts();
    return FILTERS.get().value_or(std::set<std::string>());
}

bool can_tonemap() {
    const auto names = ffmpeg_filters();
    return names.count("zscale") > 0 && names.count("tonemap") > 0;
}

std::string ffmpeg_version() {
    if (auto cached = FFVER.get(); cached && !cached->empty()) return *cached;
    try {
        const FactFailures failed = fill_build_facts();
        if (auto line = FFVER.get(); line && !line->empty()) return *line;
        return "unavailable (" + (failed.version.empty() ? std::string("no version line") : failed.version) + ")";
    } catch (const std::exception& e) {
        return std::string("unavailable (") + e.what() + ")";
    }
}

std::string ffmpeg_version_cached() { return FFVER.get().value_or(std::string()); }

std::pair<bool, std::string> license_verdict(std::string_view buildconf) {
    std::set<std::string_view> words;
    for (std::size_t i = 0; i < buildconf.size();) {
        while (i < buildconf.size() && is_ascii_blank(buildconf[i])) ++i;
        const std::size_t start = i;
        while (i < buildconf.size() && !is_ascii_blank(buildconf[i])) ++i;
        if (i > start) words.insert(buildconf.substr(start, i - start));
    }
    std::string found;
    for (std::string_view flag : NON_LGPL_FLAGS) {
        if (words.count(flag) == 0) continue;
        if (!found.empty()) found += ' ';
        found += flag;
    }
    if (!found.empty()) return {false, "GPL/nonfree FFmpeg build: " + found};
    const std::string kind = words.count("--enable-version3") ? "--enable-version3, LGPLv3" : "LGPLv2.1+";
    return {true, "LGPL build (" + kind + "; no --enable-gpl, no libx264/x265)"};
}

std::pair<bool, std::string> ffmpeg_license_check() {
    if (auto cached = LICENSE.get()) return *cached;
    std::string why;
    try {
        const FactFailures failed = fill_build_facts();
        if (auto verdict = LICENSE.get()) return *verdict;
        why = failed.license.empty() ? std::string("no answer") : failed.license;
    } catch (const std::exception& e) {
        why = describe(e);
    }
    return {false, "could not read the FFmpeg build configuration (" + why + ")"};
}

bool help_lists_option(std::string_view help, std::string_view option) {
    for (std::size_t start = 0; start < help.size();) {
        std::size_t end = help.find('\n', start);
        if (end == std::string_view::npos) end = help.size();
        std::string_view line = help.substr(start, end - start);
        start = end + 1;
        std::size_t i = 0;
        while (i < line.size() && is_ascii_blank(line[i])) ++i;
        line.remove_prefix(i);
        if (line.substr(0, option.size()) == option &&
            (line.size() == option.size() || is_ascii_blank(line[option.size()])))
            return true;
    }
    return false;
}

bool drawtext_has_text_align() {
    if (auto cached = TEXT_ALIGN.get()) return *cached;
    fill_build_facts();
    return TEXT_ALIGN.get().value_or(false);
}

// ---- protection check -----------------------------------------------------------------

std::pair<bool, std::string> job_covers_children() {
    const ToolPair tools = find_tools();
    PopenOptions options;
    options.stdout = Stream::null_device();
    options.stderr = Stream::null_device();
    ChildPtr child = _popen({tools.ffprobe, "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "nullsrc=d=30",
                             "-show_entries", "format=duration", "-of", "csv=p=0"},
                            options);
    const bool covered = _job().contains(*child);
    try {
        child->kill();
    } catch (const std::exception&) {}
    try {
        child->wait(10);
    } catch (const std::exception&) {}
    _forget(child);

    const Job& job = _job();
    const std::string failures = int_text(job.failures.load());
    if (covered) return {job_active(), "child has the parent-death signal; setup failures so far: " + failures};
    return {false, "child NOT protected by the parent-death signal (setup failures " + failures + ", last error " +
                       int_text(job.last_error.load()) + ")"};
}

}  // namespace dw
