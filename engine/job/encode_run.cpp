#include "engine/job/encode_run.h"
#include "engine/job/encode_run_detail.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/ffmpeg/encoder.h"
#include "engine/ffmpeg/tools.h"
#include "engine/platform/file_access.h"
#include "engine/platform/process.h"

namespace dw {

namespace {

constexpr std::size_t MESSAGES_KEPT = 4 << 20;

// FFmpeg's last messages. A tail cut from a longer log starts at the next whole
// character, not inside one.
std::string messages_tail(int fd) {
    const std::string bytes = read_tail(fd, MESSAGES_KEPT);
    std::size_t skip = 0;
    if (bytes.size() == MESSAGES_KEPT)
        while (skip < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80) ++skip;
    return decode_tool_output(std::string_view(bytes).substr(skip));
}

// Ends the child however the run ends: killed when still running, always collected
// and out of the live set.
struct ChildGuard {
    ChildPtr child;
    ~ChildGuard() {
        try {
            if (child->running()) child->kill();
            child->wait();
        } catch (...) {}
        _forget(child);
    }
};

}  // namespace

std::optional<std::pair<double, double>> _progress_of(std::string_view value, double duration, double elapsed) {
    if (!(duration > 0)) return std::nullopt;
    const auto us = parse_int(value);
    if (!us) return std::nullopt;
    const double done = std::max(0.0, static_cast<double>(*us) / 1'000'000.0);
    const double fraction = std::min(1.0, done / duration);
    const double left = fraction > 0.01 ? elapsed * (1 - fraction) / fraction : -1.0;
    return std::pair{fraction, left};
}

std::pair<int, std::string> _run_ffmpeg(const std::vector<std::string>& cmd, double duration,
                                        const std::string& workdir, const ProgressFn& progress,
                                        const CancelEvent* cancel, const std::string& enc) {
    const std::string messages_path = workdir + "/ffmpeg_err.txt";
    const UniqueFd messages = create_private_file(messages_path);

    PopenOptions options;
    options.stdout = Stream::pipe();
    options.stderr = Stream::to_fd(messages.get());
    options.cwd = workdir;
    ChildGuard guard{_popen(cmd, options)};
    Child& child = *guard.child;

    const auto start = std::chrono::steady_clock::now();
    const std::string status = "Encoding with " + encoder_label(enc);
    const int out = child.stdout_fd();
    std::string pending;
    char buf[8192];
    auto handle_line = [&](std::string_view line) {
        line = strip(line);
        const auto eq = line.find('=');
        const std::string_view key = line.substr(0, eq);
        if (key != "out_time_us" || !progress || eq == std::string_view::npos) return;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (const auto p = _progress_of(line.substr(eq + 1), duration, elapsed)) progress(p->first, p->second, status);
    };

    // The progress pipe is drained here, on the job's thread, with a 0.2 s limit per
    // wait so a cancel is seen in time even while FFmpeg prints nothing.
    for (bool open = out >= 0; open;) {
        if (cancel && cancel->is_set()) throw Cancelled();
        const int ready = wait_readable(out, 200);
        if (ready < 0) throw os_error(-ready, "Cannot read FFmpeg's progress");
        if (ready == 0) continue;
        const long n = read_some(out, buf, sizeof buf);
        if (n == -EAGAIN) continue;
        if (n <= 0) {
            open = false;  // end of the pipe, or a read error: the child's end decides
            if (!pending.empty()) handle_line(pending);
            break;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            handle_line(std::string_view(pending).substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
    while (!child.wait_for(0.2))
        if (cancel && cancel->is_set()) throw Cancelled();
    if (cancel && cancel->is_set()) throw Cancelled();
    const int code = child.returncode().value_or(-1);
    return {code, messages_tail(messages.get())};
}

}  // namespace dw
