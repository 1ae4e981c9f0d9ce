#include "engine/job/job.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/base/constants.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/base/os_text.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/job/encode_cmd.h"
#include "engine/job/part_files.h"
#include "engine/job/report.h"
#include "engine/job/verify.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"

namespace dw {

namespace {

std::string trimmed(const std::string& s) { return std::string(strip(s)); }

std::string file_name_of(const std::string& p) { return std::filesystem::path(p).filename().string(); }

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What ended a failed FFmpeg run: its last messages, and for a run the system stopped
// with a signal (a child's exit status is minus the signal number) a sentence naming
// the signal, since FFmpeg then often says nothing at all.
std::string failure_text(int code, const std::string& said) {
    std::string text = last_chars(said, 1500);
    if (code < 0) {
        const std::string name = signal_text(-code);
        const std::string sentence =
            "FFmpeg was stopped by the system (signal " + int_text(-code) + (name.empty() ? "" : ", " + name) + ").";
        text = text.empty() ? sentence : sentence + "\n" + text;
    }
    return text;
}

// The source's frame times, listed on a thread of the job while the encode runs: they
// do not depend on the copy. The listing has a stop event of its own, set when the job
// ends however it ends (the job's cancel event belongs to the whole batch); the object
// joins its thread when it goes, so no listing child outlives the job.
class SourceListing {
public:
    explicit SourceListing(const MediaInfo& info) : thread_([this, &info] { list(info); }) {}
    ~SourceListing() {
        stop_.set();
        thread_.join();
    }
    SourceListing(const SourceListing&) = delete;
    SourceListing& operator=(const SourceListing&) = delete;

    // Waits for the listing, looking at the job's cancel event every 0.1 s; passes on
    // the listing's error.
    const std::vector<double>& times(const CancelEvent* cancel) {
        std::unique_lock lock(mutex_);
        while (!done_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }))
            if (cancel->is_set()) throw Cancelled();
        if (error_) std::rethrow_exception(error_);
        return times_;
    }

private:
    void list(const MediaInfo& info) {
        std::vector<double> times;
        std::exception_ptr error;
        try {
            times = source_frame_times(info, &stop_);
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            times_ = std::move(times);
            error_ = error;
            done_ = true;
        }
        done_cv_.notify_all();
    }

    CancelEvent stop_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::vector<double> times_;
    std::exception_ptr error_;
    std::thread thread_;  // last: starts once everything above exists
};

void report_progress(const ProgressFn& progress, double fraction, double left, const char* status) {
    if (progress) progress(fraction, left, status);
}

}  // namespace

JobResult run_job(const MediaInfo& info, const StartInfo& start, const StampSettings& st, const ProgressFn& progress,
                  const CancelEvent* cancel_in, const std::optional<std::string>& encoder,
                  const std::optional<std::string>& out_path) {
    if (info.fmt_name == "photo") return run_photo_job(info, start, st, progress, cancel_in, out_path);

    CancelEvent never;
    const CancelEvent* cancel = cancel_in ? cancel_in : &never;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string src = absolute_path(info.path);
    const auto [final, part] = _claim_part(src, st, out_path);

    bool keep_part = false;
    std::string workdir;
    std::string enc, src_hash, log, tgt;
    std::vector<std::string> notes, warnings;
    VerifyStats stats;
    try {
        SourceListing listing(info);
        enc = encoder && !encoder->empty() ? *encoder
              : st.encoder == "auto"       ? detect_encoder()
                                           : std::string(CPU_ENCODER);
        workdir = make_work_dir("dateweave_");
        if (st.report) {
            report_progress(progress, 0.0, -1, "Fingerprinting the original (SHA-256)...");
            src_hash = sha256_file(src, cancel);
        }
        std::string messages;
        for (;;) {
            const auto cmd = build_encode_cmd(info, start, st, enc, part, workdir);
            int code;
            std::tie(code, messages) = _run_ffmpeg(cmd, info.duration, workdir, progress, cancel, enc);
            if (code != 0) {
                if (enc != CPU_ENCODER) {
                    notes.push_back(encoder_label(enc) + " failed; re-encoded with " + std::string(CPU_LABEL) + ".");
                    enc = std::string(CPU_ENCODER);
                    continue;
                }
                const std::string said = trimmed(messages);
                if (!cpu_encoder_works().first) throw NoEncoder(last_chars(said, 300));
                throw RuntimeError("FFmpeg failed:\n" + failure_text(code, said));
            }
            if (file_status(part).size == 0) throw RuntimeError("FFmpeg produced no output.");
            report_progress(progress, 1.0, 0, "Checking the stamped copy...");
            std::tie(warnings, stats) = verify_output(info, part, listing.times(cancel), cancel);
            const bool timing = std::any_of(warnings.begin(), warnings.end(),
                                            [](const std::string& w) { return w.starts_with("Frame timing"); });
            if (enc != CPU_ENCODER && timing) {
                notes.push_back(encoder_label(enc) + " changed the frame timing (" +
                                fixed_text(stats.timing_drift * 1000, 0) + " ms); re-encoded with " +
                                std::string(CPU_LABEL) + ".");
                enc = std::string(CPU_ENCODER);
                continue;
            }
            break;
        }
        log = trimmed(messages);
        if (!log.empty()) {
            const auto nl = log.find_last_of('\n');
            warnings.push_back("FFmpeg reported problems reading the original (see the report): " +
                               first_chars(nl == std::string::npos ? log : log.substr(nl + 1), 160));
        }
        try {
            tgt = _rename_with_retry(part, src, final, std::nullopt, cancel);
        } catch (const Cancelled&) {
            throw;
        } catch (const OSError& e) {
            keep_part = true;
            _pending_remove(part);
            throw RuntimeError(std::string(e.what()) + "\nThe finished, stamped copy was kept as:\n" + part +
                               "\nRename it to .mp4 when the file is no longer locked.");
        }
    } catch (...) {
        if (!keep_part) {
            _silent_remove(part);
            _pending_remove(part);
        }
        if (!workdir.empty()) remove_tree(workdir);
        throw;
    }

    // The copy has its final name: from here on the job has succeeded, and only a
    // cancel during the fingerprints (which deletes the copy) ends it otherwise.
    _pending_remove(part);
    remove_tree(workdir);
    JobResult res{true};
    res.output = tgt;
    res.encoder = enc;
    res.src_sha256 = src_hash;
    res.warnings = warnings;
    res.ffmpeg_log = log;
    res.notes = notes;
    res.src_frames = stats.src_frames;
    res.out_frames = stats.out_frames;
    res.timing_drift = stats.timing_drift;
    res.src_video_seconds = stats.src_video_seconds;
    res.out_video_seconds = stats.out_video_seconds;
    res.seconds = seconds_since(t0);
    if (!info.dropped.empty()) {
        std::string joined;
        for (const auto& d : info.dropped) joined += (joined.empty() ? "" : "; ") + d;
        res.track_note =
            int_text(static_cast<std::int64_t>(info.dropped.size())) + " extra track(s) not copied: " + joined;
    }
    if (st.report) {
        try {
            report_progress(progress, 1.0, 0, "Fingerprinting the result (SHA-256)...");
            const std::string after = sha256_file(src, cancel);
            res.out_sha256 = sha256_file(tgt, cancel);
            if (cancel->is_set()) throw Cancelled();
            res.report = _write_report(info, start, st, res, after);
        } catch (const Cancelled&) {
            _silent_remove(tgt);
            throw;
        } catch (const std::exception& e) {
            // Not only file-system errors: a date the report cannot show, a zone that
            // cannot be looked up, a progress callback that throws.
            res.warnings.push_back(std::string("The report could not be written: ") + e.what());
        }
    }
    res.seconds = seconds_since(t0);
    res.message = "Saved " + file_name_of(tgt);
    return res;
}

}  // namespace dw
