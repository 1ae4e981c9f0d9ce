// Pieces of the video self-test that its tests reach directly.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dw {

// The message in single quotes, with line breaks, tabs, backslashes and quotes escaped.
std::string _quoted_message(std::string_view message);
// ['first', 'second'].
std::string _warning_list(const std::vector<std::string>& warnings);
// 2006-03-20 16:00 UTC in New York as "HH:MM +hhmm". Throws when the zone cannot be loaded.
std::string _tz_sample();
// Whether `ffmpeg` is the one in the program's own "ffmpeg" folder.
bool _ffmpeg_is_shipped(const std::string& ffmpeg);
// The licence line: a PASS/FAIL check for the FFmpeg the program ships, a line of
// information for the system's FFmpeg (whose licence is the distribution's business).
// `fails` says whether the line fails the run.
std::string _license_line(const std::pair<bool, std::string>& verdict, bool shipped, bool& fails);

}  // namespace dw
