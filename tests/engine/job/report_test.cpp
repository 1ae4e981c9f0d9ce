/*
 * Writes a job report for six pairs of drawtext alignment support and stamp position, then reads
 * the layout line back from the report and compares its wording. The support flag lives in
 * dw::TEXT_ALIGN, outside the stamp settings, so each case sets it before the report is written.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/ffmpeg/tools.h"
#include "engine/job/report.h"
#include "engine/time/localtime.h"
#include "tests/engine/test_util.h"

namespace {

dw::StartInfo start_at(const char* iso) {
    const dw::Zone z = dw::Zone::iana("Europe/Berlin");
    return dw::StartInfo{dw::AwareTime{*dw::WallTime::parse_iso(iso), z, 0}, "typed by the test", "custom", z};
}

// Returns what follows the label on the first line that begins with it. The label must include its
// padding spaces, or they would end up in the result. If no line matches, the returned text equals
// no expected layout, so the comparison fails with a readable message.
std::string report_line(const std::string& path, const std::string& label) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(label, 0) == 0) return line.substr(label.size());
    return "(no " + label + " line)";
}

}  // namespace

// The layout line says how the lines were really drawn: without drawtext's text_align
// (FFmpeg before 6.1) a centred or right-hand stamp keeps its lines left-aligned.
TEST(Report, LayoutLineSaysHowTheLinesWereDrawn) {
    const dwtest::TempDir dir;
    const std::string copy = dir / "clip_stamped.mp4";
    std::ofstream(copy) << "copy";
    dw::JobResult res{true};
    res.output = copy;
    res.encoder = "libx264";
    const std::string head = "time on line 1, date on line 2 (one line if only one is shown); ";
    struct Case {
        bool text_align;
        const char* position;
        std::string layout;
    };
    // Left positions read the same with or without text_align, because left-aligned lines are
    // already right there. Only centre and right positions need the longer explanation.
    for (const Case& c : {
             Case{true, "bl", head + "aligned left"},
             Case{true, "c", head + "aligned centre"},
             Case{true, "tr", head + "aligned right"},
             Case{false, "tl", head + "aligned left"},
             Case{false, "bc",
                  head + "aligned left within a block placed in the centre (this FFmpeg's drawtext "
                         "cannot align the lines themselves)"},
             Case{false, "br",
                  head + "aligned left within a block placed on the right (this FFmpeg's drawtext "
                         "cannot align the lines themselves)"},
         }) {
        SCOPED_TRACE(c.position);
        dw::TEXT_ALIGN.set(c.text_align);
        dw::StampSettings st;
        st.position = c.position;
        const std::string path =
            dw::_write_report(dw::MediaInfo{dir / "clip.mp4"}, start_at("2026-06-14T09:15:58"), st, res, "");
        EXPECT_EQ(report_line(path, "  Layout:           "), c.layout);
        std::remove(path.c_str());
    }
}
