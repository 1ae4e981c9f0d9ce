// The background probe: one report per entry, in order, with the texts the list shows,
// and the stop flag looked at between entries.
#include <gtest/gtest.h>

#include <fstream>

#include "app/workers/probe_worker.h"
#include "app/workers/probe_worker_detail.h"
#include "engine/base/errors.h"
#include "tests/app/file_list_test_util.h"

namespace {

// One delivery of probed as the receiver saw it, with the shared pointers reduced to present or
// absent. not_video isn't a signal argument: it is read from the entry itself when the report
// arrives.
struct Report {
    dw::FileItemPtr item;
    bool has_info = false;
    bool has_start = false;
    std::string error;
    bool not_video = false;
};

// Runs the worker to its end and returns its reports in delivery order. The receiver belongs to
// the calling thread, so emissions from the worker thread are queued and the lambda runs on the
// caller's side; seen therefore needs no lock. The application object must exist before this is
// called.
std::vector<Report> run_worker(dw::ProbeWorker& worker) {
    std::vector<Report> seen;
    QObject receiver;
    QObject::connect(&worker, &dw::ProbeWorker::probed, &receiver,
                     [&](dw::FileItemPtr item, dw::MediaInfoPtr info, dw::StartInfoPtr start, QString error) {
                         seen.push_back({item, bool(info), bool(start), error.toStdString(), item->not_video});
                     });
    worker.start();
    EXPECT_TRUE(worker.wait(20000));
    // wait() blocks without running an event loop, so the reports are still queued here. Without
    // this call seen would come back empty.
    QCoreApplication::processEvents();
    return seen;
}

// An exception with an empty what(), so the reported text can only come from the type's name.
class NoText : public std::exception {
public:
    const char* what() const noexcept override { return ""; }
};

dw::StartInfo some_start() {
    return {dw::AwareTime{*dw::WallTime::from_fields(2026, 5, 1, 12, 0), dw::Zone::utc(), 0}, "s", "mtime"};
}

// The table fixes how a failure becomes list text. NotAVideo keeps its whole message, line break
// included; other errors give their first non-empty line, cut to 200 characters. So 300 x's become
// 200, while 150 accented letters, 300 bytes long, stay whole because the limit counts characters,
// not bytes. An error without text is shown as its type name with "()".
TEST(AppProbeWorker, EachEntryIsReportedOnceWithItsOutcome) {
    dwtest::app();
    const std::string long_line(300, 'x');
    std::string accented;
    for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";  // 150 two-byte characters
    const struct {
        std::string path;
        std::function<void()> fail;  // none: the probe succeeds
        bool detect_fails;
        std::string error;
        bool not_video;
    } cases[] = {
        {"/v/ok.mp4", {}, false, "", false},
        {"/v/silent.mp4", [] { throw dw::NotAVideo(""); }, false, "not a video", true},
        {"/v/doc.mp4", [] { throw dw::NotAVideo("No picture.\nOnly sound."); }, false, "No picture.\nOnly sound.",
         true},
        {"/v/tools.mp4", [] { throw dw::FileNotFound("No ffprobe found. Tried:\n/a/ffprobe\n/b/ffprobe"); }, false,
         "No ffprobe found. Tried:", false},
        {"/v/long.mp4", [&] { throw dw::ValueError(long_line); }, false, std::string(200, 'x'), false},
        {"/v/accent.mp4", [&] { throw dw::ValueError(accented + "\nmore"); }, false, accented, false},
        {"/v/empty.mp4", [] { throw dw::ValueError(""); }, false, "ValueError()", false},
        {"/v/notext.mp4", [] { throw NoText(); }, false, "(anonymous namespace)::NoText()", false},
        {"/v/leading.mp4", [] { throw dw::ValueError("\n\nthe real reason\nmore"); }, false, "the real reason", false},
        {"/v/detect.mp4", {}, true, "detection broke", false},
    };
    // The stubs are handed a path, not a position, so this leads back to the case. Paths in the
    // table must stay unique, or a later case would replace an earlier one.
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < std::size(cases); ++i) index[cases[i].path] = i;
    dwtest::ProbeSeam seam(
        [&](const std::string& path, const std::optional<double>&) {
            const auto& c = cases[index.at(path)];
            if (c.fail) c.fail();
            dw::MediaInfo info;
            // The detection stub sees only this MediaInfo and finds its case by the path.
            info.path = path;
            return info;
        },
        [&](dw::MediaInfo& info) {
            // The probe has already succeeded here, yet the case expects neither info nor start: a
            // failed detection discards both.
            if (cases[index.at(info.path)].detect_fails) throw dw::RuntimeError("detection broke");
            return some_start();
        });
    QList<dw::FileItemPtr> items;
    for (const auto& c : cases) items << std::make_shared<dw::FileItem>(c.path);
    dw::ProbeWorker worker(items);
    const std::vector<Report> seen = run_worker(worker);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(seen[i].item, items[qsizetype(i)]);
        const bool ok = cases[i].error.empty();
        EXPECT_EQ(seen[i].has_info, ok);
        EXPECT_EQ(seen[i].has_start, ok);
        EXPECT_EQ(seen[i].error, cases[i].error);
        EXPECT_EQ(seen[i].not_video, cases[i].not_video);
    }
}

TEST(AppProbeWorker, StopEndsTheLoopAfterTheCurrentEntry) {
    dwtest::app();
    QList<dw::FileItemPtr> items;
    for (const char* p : {"/v/1.mp4", "/v/2.mp4", "/v/3.mp4", "/v/4.mp4"}) items << std::make_shared<dw::FileItem>(p);
    // A pointer, because the seam is set up before the worker exists; the lambda captures it by
    // reference and reads it only once the thread runs.
    dw::ProbeWorker* running = nullptr;
    dwtest::ProbeSeam seam(
        [&](const std::string& path, const std::optional<double>&) {
            // Entry 2 must still be reported in full, and 3 and 4 not at all, hence two reports.
            if (path == "/v/2.mp4") running->stop = true;  // while entry 2 is probed
            return dw::MediaInfo{};
        },
        [](dw::MediaInfo&) { return some_start(); });
    dw::ProbeWorker worker(items);
    running = &worker;
    const std::vector<Report> seen = run_worker(worker);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].item, items[1]);
    EXPECT_TRUE(seen[1].has_info);
}

TEST(AppProbeWorker, EmptyListEndsAtOnce) {
    dwtest::app();
    // The braces matter: with empty parentheses instead, this line would declare a function.
    dw::ProbeWorker worker(QList<dw::FileItemPtr>{});
    EXPECT_TRUE(run_worker(worker).empty());
}

// The engine's own probe on generated files; the frame rate given is passed on.
TEST(AppProbeWorker, RealProbeOfAClipAndOfATextFile) {
    dwtest::app();
    dwtest::TempDir dir;
    ASSERT_TRUE(dwtest::make_clip(dir / "clip.mp4"));
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the probe. The .mp4 name makes the content decide, not the extension.
    std::ofstream(dir / "notes.mp4") << "just some text\n";
    QList<dw::FileItemPtr> items{std::make_shared<dw::FileItem>(dir / "clip.mp4"),
                                 std::make_shared<dw::FileItem>(dir / "notes.mp4")};
    dw::ProbeWorker worker(items);
    const std::vector<Report> seen = run_worker(worker);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].has_info && seen[0].has_start) << seen[0].error;
    EXPECT_FALSE(seen[1].has_info);
    EXPECT_TRUE(seen[1].not_video);
    EXPECT_FALSE(seen[1].error.empty());
}

}  // namespace
