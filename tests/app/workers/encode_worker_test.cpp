// The batch worker with a stand-in stamping job: at most two files at a time in list
// order, the row text of every outcome, the batch-wide progress and estimate, cancel
// and a missing encoder.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/workers/encode_worker.h"
#include "engine/base/errors.h"
#include "tests/app/app_test_util.h"

namespace {

using dw::EncodeWorker;

// One record for all four signals; fields a signal does not carry keep their defaults. Recorder
// fills most records by position, so the order of the first seven fields must stay as it is.
struct Signal {
    std::string kind;  // "progress", "file_done", "finished_all", "no_encoder"
    int index = -1;
    double frac = 0, left = 0;
    bool ok = false;
    QString output, text;
    int done = 0, failed = 0;
    bool cancelled = false;
};

// Records every signal where it is emitted (the job threads), in emission order.
class Recorder {
public:
    // The connections are direct because the tests block in the worker's wait() without running an
    // event loop, so a queued call to the test thread would not arrive in time. The slots
    // therefore run on whichever thread emits, and add() needs the lock. They also hold a pointer
    // to this object, so it must stay alive until the worker has ended.
    explicit Recorder(EncodeWorker& w) {
        QObject::connect(
            &w, &EncodeWorker::progress, &w,
            [this](int i, double f, double l, QString s) {
                add({"progress", i, f, l, false, {}, s});
            },
            Qt::DirectConnection);
        QObject::connect(
            &w, &EncodeWorker::file_done, &w,
            [this](int i, bool ok, QString out, QString t) {
                add({"file_done", i, 0, 0, ok, out, t});
            },
            Qt::DirectConnection);
        QObject::connect(
            &w, &EncodeWorker::finished_all, &w,
            [this](int d, int f, bool c) {
                Signal s{"finished_all"};
                s.done = d, s.failed = f, s.cancelled = c;
                add(s);
            },
            Qt::DirectConnection);
        QObject::connect(
            &w, &EncodeWorker::no_encoder, &w,
            [this](QString m) {
                add({"no_encoder", -1, 0, 0, false, {}, m});
            },
            Qt::DirectConnection);
    }
    // Returns a copy, so the caller can walk through it without holding the lock.
    std::vector<Signal> all() {
        std::lock_guard<std::mutex> g(m_);
        return v_;
    }
    // Goes through all() and does not lock again, as a std::mutex cannot be taken twice by one
    // thread.
    std::vector<Signal> of(const std::string& kind) {
        std::vector<Signal> out;
        for (const auto& s : all())
            if (s.kind == kind) out.push_back(s);
        return out;
    }

private:
    void add(Signal s) {
        std::lock_guard<std::mutex> g(m_);
        v_.push_back(std::move(s));
    }
    std::mutex m_;
    std::vector<Signal> v_;
};

// Makes one job per duration, with a numbered path that Gate reads the index back from. A duration
// of 0 makes a photo: {10.0, 0.0} gives clip0.mp4 of ten seconds and the photo clip1.mp4.
std::vector<dw::BatchJob> jobs_of(std::initializer_list<double> durations) {
    std::vector<dw::BatchJob> jobs;
    int n = 0;
    for (double d : durations) {
        auto info = std::make_shared<dw::MediaInfo>();
        info->path = "/videos/clip" + std::to_string(n++) + ".mp4";
        info->duration = d;
        if (d == 0.0) info->fmt_name = "photo";
        jobs.push_back({info, dw::StartInfo{}});
    }
    return jobs;
}

dw::JobResult ok_result(const dw::MediaInfo& info, const std::string& encoder = "libx264", double seconds = 1) {
    dw::JobResult r;
    r.ok = true;
    r.output = info.path + ".out";
    r.encoder = encoder;
    r.seconds = seconds;
    return r;
}

// Jobs that run until the test lets them go, and what ran when.
// The numbers in ascending order: for jobs whose threads start at the same moment.
std::vector<int> sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// One mutex guards all the lists and sets, and one condition variable serves both directions: a
// job entering run() wakes the test in wait_started(), and release() wakes the job. Because either
// may wait on it, every notification goes to all waiters.
class Gate {
public:
    dw::JobResult run(const dw::MediaInfo& info, const dw::CancelEvent* cancel) {
        // Takes the index from the path: for "/videos/clip3.mp4" the text after "clip" is "3.mp4",
        // and stoi stops at the dot and gives 3.
        const int i = std::stoi(info.path.substr(info.path.find("clip") + 4));
        {
            std::unique_lock<std::mutex> g(m_);
            started_.push_back(i);
            running_.insert(i);
            // Taken under the same lock as the insertion, so no overlap of jobs is missed.
            max_running_ = std::max<int>(max_running_, int(running_.size()));
            cv_.notify_all();
            // Releases are remembered in a set, so a job released before it started passes
            // straight through.
            cv_.wait(g, [&] { return released_.count(i) || (cancel && cancel->is_set()); });
            running_.erase(i);
            ended_.push_back(i);
        }
        if (cancel && cancel->is_set() && !released_.count(i)) throw dw::Cancelled();
        return ok_result(info);
    }
    void release(int i) {
        std::lock_guard<std::mutex> g(m_);
        released_.insert(i);
        cv_.notify_all();
    }
    void wake() { cv_.notify_all(); }
    // Counts the jobs started so far, including ended ones. After 10 s it gives up and returns
    // false, so a worker that starts too few fails the test and does not hang it.
    bool wait_started(std::size_t n) {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(10), [&] { return started_.size() >= n; });
    }
    std::vector<int> started() {
        std::lock_guard<std::mutex> g(m_);
        return started_;
    }
    std::vector<int> ended() {
        std::lock_guard<std::mutex> g(m_);
        return ended_;
    }
    int max_running() {
        std::lock_guard<std::mutex> g(m_);
        return max_running_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> started_, ended_;
    std::set<int> running_, released_;
    int max_running_ = 0;
};

class AppEncodeWorker : public ::testing::Test {
protected:
    void SetUp() override { dwtest::app(); }
    // Replaces the worker's detect step with one that does nothing, so the tests do not depend on
    // an encoder being installed. Each test with jobs sets run_one itself before start().
    std::unique_ptr<EncodeWorker> make(std::vector<dw::BatchJob> jobs) {
        auto w = std::make_unique<EncodeWorker>(std::move(jobs), dw::StampSettings{});
        w->detect = [] {};
        return w;
    }
};

TEST_F(AppEncodeWorker, FiveFilesRunTwoAtATimeInListOrder) {
    auto w = make(jobs_of({1, 1, 1, 1, 1}));
    Gate gate;
    std::set<std::string> names;
    std::mutex names_m;
    w->run_one = [&](const dw::MediaInfo& info, auto&, auto&, auto&, const dw::CancelEvent* c) {
        // Linux limits a thread name to 15 characters and the terminating zero.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            std::lock_guard<std::mutex> g(names_m);
            names.insert(name);
        }
        return gate.run(info, c);
    };
    Recorder rec(*w);
    w->start();
    ASSERT_TRUE(gate.wait_started(2));
    // Gives a third job time to start by mistake; without the pause the check below could pass too
    // early.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The two threads take the first two files; which of them reaches its job first is a race.
    EXPECT_EQ(sorted(gate.started()), (std::vector<int>{0, 1}));  // the third waits for a free thread
    // File 0 stays held while file 1 ends, so the third file can only start if the free thread
    // moves on alone and does not wait for its pair.
    gate.release(1);
    ASSERT_TRUE(gate.wait_started(3));
    // Only one thread is free here, so unlike the first two starts this one has a fixed order.
    EXPECT_EQ(gate.started()[2], 2);
    for (int i : {0, 2, 3, 4}) gate.release(i);
    ASSERT_TRUE(w->wait(10000));
    EXPECT_EQ(sorted(gate.started()), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(gate.max_running(), 2);
    // Five jobs under two names show that the threads are reused and that each has a name of its
    // own.
    EXPECT_EQ(names.size(), 2u);
    // rfind with position 0 looks only at the start, so this is a prefix test.
    for (const auto& n : names) EXPECT_EQ(n.rfind("stamp", 0), 0u) << n;
    const auto fin = rec.of("finished_all");
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0].done, 5);
    EXPECT_EQ(fin[0].failed, 0);
    EXPECT_FALSE(fin[0].cancelled);
    EXPECT_EQ(rec.all().back().kind, "finished_all");
}

TEST_F(AppEncodeWorker, OneFileUsesOneThreadAndAnEmptyBatchOnlyReportsItsEnd) {
    {
        auto w = make(jobs_of({1}));
        std::set<std::thread::id> threads;
        w->run_one = [&](const dw::MediaInfo& info, auto&, auto&, auto&, auto*) {
            threads.insert(std::this_thread::get_id());
            return ok_result(info);
        };
        w->start();
        ASSERT_TRUE(w->wait(5000));
        EXPECT_EQ(threads.size(), 1u);
    }
    // With no jobs, detect still runs and the end is still reported; the cancelled flag simply
    // follows the event set before the start.
    for (bool cancel : {false, true}) {
        auto w = make({});
        bool detected = false;
        w->detect = [&] { detected = true; };
        Recorder rec(*w);
        if (cancel) w->cancel.set();
        w->start();
        ASSERT_TRUE(w->wait(5000));
        EXPECT_TRUE(detected);
        const auto all = rec.all();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].kind, "finished_all");
        EXPECT_EQ(all[0].done, 0);
        EXPECT_EQ(all[0].failed, 0);
        EXPECT_EQ(all[0].cancelled, cancel);
    }
}

TEST_F(AppEncodeWorker, EveryOutcomeGivesItsRowText) {
    const std::string long_warning(400, 'w');
    // Mixes line breaks, a tab and repeated spaces to exercise the collapsing, and grows well past
    // the 400 characters a row shows. The final "END" proves that the tail is kept and not the
    // beginning.
    std::string long_error = "first line\n\n  second\tline ";
    while (long_error.size() < 600) long_error += "x y\n";
    long_error += "END";
    struct Case {
        const char* name;
        std::function<dw::JobResult(const dw::MediaInfo&)> job;
        bool ok;
        QString text;
    };
    // The returned function captures by value because it is called long after the arguments are
    // gone.
    const auto result = [](std::string enc, double secs, std::vector<std::string> warnings = {}) {
        return [=](const dw::MediaInfo& info) {
            dw::JobResult r = ok_result(info, enc, secs);
            r.warnings = warnings;
            return r;
        };
    };
    // Takes a function that makes the exception, so that throw sees its exact type. The rows for
    // empty messages show that type's name.
    const auto thrower = [](auto make) { return [=](const dw::MediaInfo&) -> dw::JobResult { throw make(); }; };
    std::string collapsed = long_error;  // what the row shows: one line, its last 400 characters
    {
        std::string one;
        bool blank = false;
        for (char c : collapsed) {
            if (c == ' ' || c == '\n' || c == '\t') {
                // A blank is only noted here and written before the next visible character. That
                // turns a run into one space and drops blanks at both ends.
                blank = !one.empty();
                continue;
            }
            if (blank) one += ' ';
            blank = false;
            one += c;
        }
        // The error is 605 characters long and 602 after collapsing, so the subtraction cannot go
        // below zero.
        collapsed = one.substr(one.size() - 400);
    }
    // Seconds are rounded with halves going to the even number: 2.5 gives 2, 3.5 gives 4, and 61.2
    // gives 61. A photo shows no time. Warnings are joined by a space and cut to their first 300
    // characters, while errors keep their last 400. A message that is empty or only blanks is
    // replaced by the type name with brackets.
    const std::vector<Case> cases = {
        {"cpu", result("libx264", 2.5), true, "Done (CPU (x264), 2s)"},
        {"half to even", result("libx264", 3.5), true, "Done (CPU (x264), 4s)"},
        {"gpu", result("h264_nvenc", 61.2), true, "Done (NVIDIA GPU (NVENC), 61s)"},
        {"photo", result("photo", 0.3), true, "Done (photo)"},
        {"warnings", result("libx264", 1, {long_warning, "more"}), true,
         "Done - CHECK: " + QString::fromStdString(long_warning.substr(0, 300))},
        {"two warnings", result("libx264", 1, {"a", "b"}), true, "Done - CHECK: a b"},
        {"cancelled", thrower([] { return dw::Cancelled(); }), false, "Cancelled - unfinished copy deleted"},
        {"error", thrower([&] { return dw::RuntimeError(long_error); }), false,
         "Failed: " + QString::fromStdString(collapsed)},
        {"empty error", thrower([] { return dw::RuntimeError(""); }), false, "Failed: RuntimeError()"},
        {"os error", thrower([] { return dw::OSError(13, "  "); }), false, "Failed: OSError()"},
        {"std error", thrower([] { return std::runtime_error("disk\nfull"); }), false, "Failed: disk full"},
    };
    for (const auto& c : cases) {
        auto w = make(jobs_of({1}));
        w->run_one = [&](const dw::MediaInfo& info, auto&, auto&, auto&, auto*) { return c.job(info); };
        Recorder rec(*w);
        w->start();
        ASSERT_TRUE(w->wait(5000));
        const auto done = rec.of("file_done");
        ASSERT_EQ(done.size(), 1u) << c.name;
        EXPECT_EQ(done[0].ok, c.ok) << c.name;
        EXPECT_EQ(done[0].text, c.text) << c.name;
        EXPECT_EQ(done[0].output, c.ok ? QString("/videos/clip0.mp4.out") : QString()) << c.name;
        const auto fin = rec.of("finished_all");
        ASSERT_EQ(fin.size(), 1u);
        // A cancelled file counts neither as done nor as failed; it only sets the batch's flag.
        const bool cancelled = c.text.startsWith("Cancelled");
        EXPECT_EQ(fin[0].done, c.ok ? 1 : 0) << c.name;  // done with warnings counts as done
        EXPECT_EQ(fin[0].failed, c.ok || cancelled ? 0 : 1) << c.name;
        EXPECT_EQ(fin[0].cancelled, cancelled) << c.name;
    }
}

TEST_F(AppEncodeWorker, CancelStopsTheRunningTwoAndSkipsTheQueued) {
    auto w = make(jobs_of({1, 1, 1, 1, 1}));
    Gate gate;
    w->run_one = [&](const dw::MediaInfo& info, auto&, auto&, auto&, const dw::CancelEvent* c) {
        return gate.run(info, c);
    };
    Recorder rec(*w);
    w->start();
    ASSERT_TRUE(gate.wait_started(2));
    w->cancel.set();
    // Setting the event does not notify the gate's condition variable, so the waiting jobs have to
    // be woken to look at it.
    gate.wake();
    ASSERT_TRUE(w->wait(5000));
    EXPECT_EQ(sorted(gate.started()), (std::vector<int>{0, 1}));
    const auto done = rec.of("file_done");
    // Only the two running files report an end; the three queued ones get no signal at all.
    ASSERT_EQ(done.size(), 2u);
    for (const auto& d : done) {
        EXPECT_LT(d.index, 2);
        EXPECT_EQ(d.text, "Cancelled - unfinished copy deleted");
    }
    const auto fin = rec.of("finished_all");
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0].done, 0);
    EXPECT_EQ(fin[0].failed, 0);
    EXPECT_TRUE(fin[0].cancelled);
}

TEST_F(AppEncodeWorker, ACancelAfterTheLastJobStillCountsAsCancelled) {
    auto w = make(jobs_of({1, 1}));
    w->run_one = [&](const dw::MediaInfo& info, auto&, auto&, auto&, auto*) {
        if (info.path.find("clip1") != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            w->cancel.set();  // after this job's work, before the batch's end
        }
        return ok_result(info);
    };
    Recorder rec(*w);
    w->start();
    ASSERT_TRUE(w->wait(5000));
    const auto fin = rec.of("finished_all");
    ASSERT_EQ(fin.size(), 1u);
    // Both results are kept as done although the event is set, and the flag reports the cancel
    // separately. A reader of this signal cannot take a cancelled batch for one with unfinished
    // files.
    EXPECT_EQ(fin[0].done, 2);
    EXPECT_TRUE(fin[0].cancelled);
}

TEST_F(AppEncodeWorker, NoEncoderFailsTheRunningTwoTellsOnceAndSkipsTheRest) {
    auto w = make(jobs_of({1, 1, 1, 1}));
    bool detect_swallowed = false;
    // The worker must swallow this exception and still start the jobs; the failure is reported
    // through them.
    w->detect = [&] {
        detect_swallowed = true;
        throw dw::NoEncoder("no libx264");
    };
    // Holds each job until both have entered. Otherwise the first failure could stop the batch
    // before the second file started, and only one file_done would arrive.
    std::atomic<int> in{0};
    w->run_one = [&](const dw::MediaInfo&, auto&, auto&, auto&, auto*) -> dw::JobResult {
        ++in;
        while (in < 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // both run together
        throw dw::NoEncoder("no libx264");
    };
    Recorder rec(*w);
    w->start();
    ASSERT_TRUE(w->wait(5000));
    EXPECT_TRUE(detect_swallowed);
    const auto all = rec.all();
    const auto done = rec.of("file_done");
    ASSERT_EQ(done.size(), 2u);
    for (const auto& d : done) {
        EXPECT_LT(d.index, 2);
        EXPECT_EQ(d.text, "Failed: no H.264 encoder on this PC - see the message");
    }
    const auto told = rec.of("no_encoder");
    // Both jobs throw, yet the message for the user is sent once.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].text.toStdString(), dw::NoEncoder("no libx264").what());
    // The file that told comes before its message.
    std::size_t first_done = 0, message = 0;
    // Stores the position plus one, so that 0 can mean "none yet". A file_done at position 0 gives
    // 1, and the comparison below takes the one off again.
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (all[k].kind == "no_encoder") message = k;
        if (all[k].kind == "file_done" && !first_done) first_done = k + 1;
    }
    EXPECT_LT(first_done - 1, message);
    const auto fin = rec.of("finished_all");
    ASSERT_EQ(fin.size(), 1u);
    EXPECT_EQ(fin[0].done, 0);
    EXPECT_EQ(fin[0].failed, 2);
    EXPECT_FALSE(fin[0].cancelled);
}

TEST_F(AppEncodeWorker, ProgressWeighsFilesByLengthAndEstimatesOnlyAfterHalfASecond) {
    auto w = make(jobs_of({10.0, 0.0}));  // a 10 s video and a photo: 10.1 media seconds
    std::atomic<bool> photo_done{false};
    w->run_one = [&](const dw::MediaInfo& info, auto&, auto&, const dw::ProgressFn& p, auto*) {
        // The photo reports no progress of its own; its weight of 0.1 enters the batch's share
        // when the job ends.
        if (info.fmt_name == "photo") {
            photo_done = true;
            return ok_result(info, "photo");
        }
        while (!photo_done) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the photo's share is in
        p(0.5, 99, "Encoding with CPU (x264)");                      // early: no estimate yet
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        p(0.5, 99, "Encoding with CPU (x264)");
        p(0.25, 99, "Encoding with CPU (x264)");  // an encode started again: the share drops
        return ok_result(info);
    };
    Recorder rec(*w);
    w->start();
    ASSERT_TRUE(w->wait(5000));
    const auto prog = rec.of("progress");
    // Only the video's three calls appear, so the photo's end changes the share without a signal.
    ASSERT_EQ(prog.size(), 3u);
    for (const auto& p : prog) {
        EXPECT_EQ(p.index, 0);
        EXPECT_EQ(p.text, "Encoding with CPU (x264)");
    }
    // The finished photo gives 0.1 and half the video 5.0, together 5.1 of 10.1 or about 0.505.
    EXPECT_DOUBLE_EQ(prog[0].frac, (0.1 + 5.0) / 10.1);
    // -1 means that there is no estimate yet.
    EXPECT_EQ(prog[0].left, -1);
    EXPECT_DOUBLE_EQ(prog[1].frac, (0.1 + 5.0) / 10.1);
    // The 99 passed in by the job is not handed on. The batch works out its own value from the
    // media seconds finished so far, here roughly 0.6 s.
    EXPECT_GT(prog[1].left, 0);  // about (10.1 - 5.1) / (5.1 / 0.62)
    EXPECT_LT(prog[1].left, 5);
    // 2.6 of 10.1 is about 0.257, below the 0.505 before it: a restarted encode may lower the
    // share.
    EXPECT_DOUBLE_EQ(prog[2].frac, (0.1 + 2.5) / 10.1);
}

}  // namespace

namespace {

// Two threads update one shared total. The worker has to compute the share and emit it as one
// step, or a thread could be overtaken in between and send a smaller share after a larger one. The
// direct connections let the recorder see the true order of emission.
TEST_F(AppEncodeWorker, TwoJobsReportingAtOnceNeverMoveTheBatchBack) {
    auto w = make(jobs_of({5, 5}));
    w->run_one = [](const dw::MediaInfo& info, auto&, auto&, const dw::ProgressFn& p, auto*) {
        // Each call adds 1/2000 of 5 s to a batch of 10 s, a step of 0.00025, so the two threads
        // meet often and a single swap would show.
        for (int k = 1; k <= 2000; ++k) p(k / 2000.0, -1, "Encoding");
        return ok_result(info);
    };
    Recorder rec(*w);
    w->start();
    ASSERT_TRUE(w->wait(10000));
    const auto prog = rec.of("progress");
    // Every call gives one signal; none is dropped or merged.
    ASSERT_EQ(prog.size(), 4000u);
    for (std::size_t k = 1; k < prog.size(); ++k) ASSERT_GE(prog[k].frac, prog[k - 1].frac) << k;
    // Whichever job reports last, both have reached 5 s by then, and 10 of 10 gives 1.0.
    EXPECT_DOUBLE_EQ(prog.back().frac, 1.0);
}

}  // namespace
