// Short tool runs and the FFmpeg tools: the runner every ffmpeg and ffprobe run of a
// few seconds goes through, the search for a usable FFmpeg with its version gate, the
// facts of the found build, and the check that children are protected.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/cancel.h"
#include "engine/base/guarded.h"

namespace dw {

// ---- tool runner ------------------------------------------------------------------

// One finished run. Output is decoded as UTF-8 (bad bytes become U+FFFD) with every
// CR LF turned into LF.
struct Result {
    int returncode = 0;  // the exit code, or minus the signal number of a killed child
    std::string stdout;
    std::string stderr;
};

// Runs `args` (program first, no shell) and returns its end with both outputs.
// timeout: seconds on a monotonic clock, 0 for no limit. cwd: the child's working
// folder, unset for the program's own. cancel: looked at every 0.1 s.
// A non-zero exit is returned, also for a child killed by kill_all_children.
// Throws Cancelled, TimeoutExpired (the child is killed first), or the start's
// FileNotFound/OSError. When it returns or throws, the child has ended, has been
// collected and has left the live set, and its output files are gone.
Result _run(const std::vector<std::string>& args, double timeout = 0,
            const std::optional<std::string>& cwd = std::nullopt, const CancelEvent* cancel = nullptr);

// The decoding of tool output: UTF-8 with each invalid sequence replaced by U+FFFD,
// then every CR LF pair made a single LF (a lone CR stays).
std::string decode_tool_output(std::string_view bytes);

// ---- FFmpeg discovery and version gate ----------------------------------------------

struct ToolPair {
    std::string ffmpeg;
    std::string ffprobe;
    bool operator==(const ToolPair&) const = default;
};

// (major, minor). (0, 0): cannot run, prints nothing, or a dated build before 2023;
// (99, 0): a dated build from 2023 on. None: a version line without a number.
using VersionPair = std::pair<int, int>;
inline constexpr VersionPair MIN_FFMPEG{5, 1};

// The accepted tool pair; empty until the first successful search. The codec switch
// clears it so that the next find_tools searches again.
extern Guarded<ToolPair> TOOLS;

// The tool pair, searched once per process: the "ffmpeg" folder beside the program
// (in a development run the folder named by DATEWEAVE_FFMPEG_DIR instead, when set),
// then PATH. Only ffmpeg's version is looked at. Throws FileNotFound with a sentence
// for the user when no candidate is usable; a failed search is not remembered.
ToolPair find_tools();

std::optional<VersionPair> ffmpeg_version_tuple(const std::string& ffmpeg);
std::optional<VersionPair> parse_version_line(std::string_view line);

// ---- build facts --------------------------------------------------------------------

// Filter names of the found ffmpeg; holds a set (empty after a failed listing) once asked.
extern Guarded<std::set<std::string>> FILTERS;
// The version line, set by the first successful ffmpeg_version.
extern Guarded<std::string> FFVER;
// Whether drawtext has the text_align option; set by the first look.
extern Guarded<bool> TEXT_ALIGN;
// The license verdict, set by the first build configuration that could be read.
extern Guarded<std::pair<bool, std::string>> LICENSE;

// The facts are asked once per process: the first of these calls runs one ffmpeg query
// for each fact not known yet, all at the same time, and fills their caches. The search
// of find_tools already gives the version line.
// Throw only find_tools' error; a failed listing gives (and keeps) an empty set.
std::set<std::string> ffmpeg_filters();
bool can_tonemap();
// The first line of `ffmpeg -version`, or "unavailable (<why>)". Never throws.
std::string ffmpeg_version();
// The cached version line or ""; never starts a process.
std::string ffmpeg_version_cached();
// (LGPL build, one line for the self-test log). Never throws.
std::pair<bool, std::string> ffmpeg_license_check();
// Whether the found drawtext filter accepts text_align (FFmpeg 6.1 on), asked once per
// process; false when its help cannot be read. Throws only find_tools' error.
bool drawtext_has_text_align();

// The parsers behind the facts above.
std::set<std::string> parse_filter_list(std::string_view listing);
std::pair<bool, std::string> license_verdict(std::string_view buildconf);
bool help_lists_option(std::string_view help, std::string_view option);

// ---- protection check -----------------------------------------------------------------

// Starts a short ffprobe child exactly as every child is started and reports whether it
// got the parent-death signal: (job_active(), "child has the parent-death signal; setup
// failures so far: N") or (false, "child NOT protected by the parent-death signal (setup
// failures N, last error E)"). Throws find_tools' error, or the start's error.
std::pair<bool, std::string> job_covers_children();

}  // namespace dw
