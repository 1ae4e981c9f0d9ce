#include "app/workers/probe_worker.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "app/workers/probe_worker_detail.h"
#include "engine/base/errors.h"
#include "engine/base/numtext.h"
#include "engine/probe/probe.h"
#include "engine/start/start_detect.h"

namespace dw {

namespace detail {

ProbeCalls engine_probe_calls() {
    return {
        [](const std::string& path, const std::optional<double>& fps) {
            return fps ? probe(path, FpsSetting(*fps)) : probe(path);
        },
        [](MediaInfo& info) { return detect_start(info); },
    };
}

ProbeCalls& probe_calls() {
    static ProbeCalls calls = engine_probe_calls();
    return calls;
}

namespace {

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(name);
}

// The text up to the first line break.
std::string first_line(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

std::string probe_error_text(const std::exception_ptr& failure) {
    std::string text;
    std::string kind = "unknown error";
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        text = e.what();
        kind = e.kind();
    } catch (const std::exception& e) {
        text = e.what();
        kind = demangled(typeid(e).name());
    } catch (...) {}
    // A text that begins with a line break would leave an empty first line, and an
    // empty text means success to the receiver: the first line with words is taken.
    std::string line = first_line(text);
    for (std::size_t at = 0; strip(line).empty() && at < text.size();) {
        const std::size_t next = text.find_first_of("\r\n", at);
        if (next == std::string::npos) break;
        at = next + 1;
        line = first_line(text.substr(at));
    }
    if (strip(line).empty()) return kind + "()";
    return first_chars(line, 200);
}

}  // namespace detail

ProbeWorker::ProbeWorker(QList<FileItemPtr> list, QObject* parent) : QThread(parent), items(std::move(list)) {
    register_signal_types();
}

ProbeWorker::ProbeWorker(QObject* parent) : ProbeWorker(QList<FileItemPtr>{}, parent) {}

void ProbeWorker::run() {
    // The calls are read once: a test swaps them only while no worker runs.
    const detail::ProbeCalls calls = detail::probe_calls();
    for (const FileItemPtr& it : items) {
        if (stop) return;
        try {
            MediaInfo info = calls.probe(it->path, it->fps_override);
            StartInfo start = calls.detect(info);
            emit probed(it, std::make_shared<const MediaInfo>(std::move(info)),
                        std::make_shared<const StartInfo>(std::move(start)), QString());
        } catch (const NotAVideo& e) {
            it->not_video = true;  // before the report: the receiver reads it there
            const std::string text = e.what();
            emit probed(it, nullptr, nullptr,
                        text.empty() ? QStringLiteral("not a video") : QString::fromStdString(text));
        } catch (...) {
            emit probed(it, nullptr, nullptr,
                        QString::fromStdString(detail::probe_error_text(std::current_exception())));
        }
    }
}

}  // namespace dw
