/*
 * Carries the outcome of an update across a restart. write_pending leaves a one-line JSON marker
 * naming the target version and attempt folder; at the next start startup_update_message strips
 * the failure switch from the arguments and hands over to check_pending_update, which compares the
 * marker's version with the running one. That marker file is the only state the functions share,
 * and deleting it ends the matter, while leaving it in place makes a later start judge it again.
 */
#include "engine/update/pending.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "engine/base/errors.h"
#include "engine/platform/file_access.h"
#include "engine/platform/folders.h"
#include "engine/update/attempts.h"
#include "engine/update/channel.h"
#include "engine/update/handover.h"
#include "engine/update/installer.h"
#include "engine/update/update_log.h"
#include "engine/update/version.h"

namespace dw {

namespace {

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A JSON string with every character outside ASCII escaped.
std::string json_string(const std::string& s) {
    // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw
    // instead.
    return nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Shortest text that reads back as the same double.
std::string json_number(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    std::string out(buf, r.ptr);
    // Keeps a whole number recognisable as a float: 5 is printed as "5" and becomes "5.0", while
    // "1.7e+09" already carries a mark and stays as it is.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// A member as text: strings as they are, anything else in its JSON form.
std::string text_of(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// The "time" member as seconds since 1970; none when it does not convert.
std::optional<double> time_of(const nlohmann::json& obj) {
    const auto it = obj.find("time");
    // A missing time reads as 1970, so the marker's age exceeds both age limits.
    if (it == obj.end()) return 0.0;
    if (it->is_number()) return it->get<double>();
    if (it->is_boolean()) return it->get<bool>() ? 1.0 : 0.0;
    if (it->is_string()) {
        const std::string s = it->get<std::string>();
        std::size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
        if (b == std::string::npos) return std::nullopt;
        const std::string t = s.substr(b, e - b + 1);
        double v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole trimmed text must be consumed, so "12abc" is refused. "inf" and "nan" do
        // convert here, which is why the caller tests isfinite.
        if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return v;
    }
    return std::nullopt;
}

bool attempt_name_ok(const std::string& name) {
    // The whole name must match. With no slash or dot allowed, a name read from the marker cannot
    // lead out of the folder it is appended to.
    static const std::regex pattern("u_[A-Za-z0-9_]{1,40}");
    return std::regex_match(name, pattern);
}

bool is_real_folder(const std::string& path) { return file_status(path, false).kind == FileKind::folder; }

std::string app_name() { return std::string(APP_NAME); }

}  // namespace

std::string _pending_path(const std::optional<std::string>& pending_dir) {
    const std::string dir = pending_dir && !pending_dir->empty() ? *pending_dir : data_dir();
    return dir + "/" + PENDING_UPDATE_FILE;
}

bool write_pending(const std::string& version, const std::string& /*iss_log*/, const std::string& installer,
                   const std::optional<std::string>& pending_dir) {
    try {
        const std::string folder = absolute_path(installer);
        // For "/data/up/u_ab1/setup.exe" the parent is "/data/up/u_ab1" and the attempt "u_ab1".
        const std::string parent = folder.substr(0, folder.rfind('/'));
        const std::string attempt = parent.substr(parent.rfind('/') + 1);
        const std::string line =
            "{\"version\": " + json_string(version) + ", \"from\": " + json_string(std::string(APP_VERSION)) +
            ", \"attempt\": " + json_string(attempt) + ", \"time\": " + json_number(now_seconds()) + "}";
        write_file(_pending_path(pending_dir), line, WriteMode::replace);
    } catch (const std::exception& e) {
        update_log("pending marker NOT written (" + error_line(e) + ")");
        return false;
    }
    return true;
}

void drop_pending(const std::optional<std::string>& pending_dir) noexcept {
    try {
        std::remove(_pending_path(pending_dir).c_str());
    } catch (...) {}
}

std::optional<std::string> check_pending_update(const std::optional<std::string>& pending_dir,
                                                const std::string& current, const std::optional<std::string>& upd_base,
                                                bool failed_now) {
    const std::string path = _pending_path(pending_dir);
    if (!path_taken(path)) return std::nullopt;
    nlohmann::json marker;
    {
        const std::optional<std::string> text = read_all(path);
        // Exceptions are off: bad JSON yields a discarded value, tested below together with
        // non-object JSON.
        if (text) marker = nlohmann::json::parse(*text, nullptr, false);  // invalid UTF-8 fails too
        if (!text || marker.is_discarded() || !marker.is_object()) {
            drop_pending(pending_dir);
            return std::nullopt;
        }
    }
    const std::string ver = text_of(marker, "version");
    const std::string att = text_of(marker, "attempt");

    // Stays empty when the attempt name is refused; then no log is consulted and no folder is
    // removed.
    std::string folder;
    if (attempt_name_ok(att)) {
        const std::string base = upd_base && !upd_base->empty() ? *upd_base : update_dir();
        folder = base + "/" + att;
    }
    const std::string log = folder.empty() ? std::string() : folder + "/" + INSTALLER_LOG_NAME;
    // A marker dated ahead of the clock (the clock was set back) would otherwise hold
    // a failure report back until real time caught up: it counts as unreadable.
    const std::optional<double> written = time_of(marker);
    double age = written && std::isfinite(*written) ? now_seconds() - *written : UPDATE_UNREADABLE_AGE;
    if (age < 0) age = UPDATE_UNREADABLE_AGE;

    // An equal version counts as installed: marker 1.2 under running 1.2.0 goes to the cleanup
    // below, as does a version text that is not strict.
    const bool not_installed = strict_version(ver) && _version_gt(ver, current);
    if (not_installed) {
        // Only a log that was read and lacks the closing words shows an unfinished installer; with
        // no readable log the failure is reported without waiting.
        bool closed = true;
        if (!log.empty()) {
            if (const std::optional<std::string> text = read_all(log))
                closed = text->find("Log closed") != std::string::npos;
        }
        // With an open log, a marker aged 120 seconds is kept for a later start, and one aged 700
        // is reported now.
        if (!closed && age < UPDATE_STILL_RUNNING_AGE && !failed_now) return std::nullopt;
        update_log("pending update " + ver + " NOT installed (still " + current + "); log " +
                   (log.empty() ? std::string("-") : log));
        // Dropped before the message is returned, so the next start does not report the same
        // failure again.
        drop_pending(pending_dir);
        std::string msg = "The last update (" + app_name() + " " + ver + ") did not install, so you are still on " +
                          current + ".\n\nNothing was changed.";
        if (!log.empty()) msg += " Details are in:\n" + log;
        msg += "\n\nUse Check for Updates to try again, or install it manually from " + update_stable_url();
        return msg;
    }

    // Installed. remove_tree removes links, never what they point to; a link in the
    // folder's place is left alone.
    if (!folder.empty() && is_real_folder(folder)) remove_tree(folder);
    // If the folder outlives its removal, the marker stays so that a later start can retry: at age
    // 900 it is kept, at 4000 it is given up.
    if (!folder.empty() && path_taken(folder) && !(age > UPDATE_CLEANUP_AGE)) return std::nullopt;
    update_log("pending update " + ver + " installed (now " + current + "); attempt folder cleaned");
    drop_pending(pending_dir);
    return std::nullopt;
}

std::optional<std::string> startup_update_message(std::vector<std::string>& args,
                                                  const std::optional<std::string>& pending_dir,
                                                  const std::optional<std::string>& upd_base,
                                                  const std::string& current) {
    std::size_t at = 0;
    while (at < args.size() && args[at] != "--update-failed") ++at;
    if (at == args.size()) return check_pending_update(pending_dir, current, upd_base, false);

    std::string code;
    // The code ends up in the log and the message, so only ASCII letters, digits and hyphens pass:
    // "hash mismatch!" becomes "hashmismatch". The "?" used for a missing value is filtered out
    // too and put back below.
    for (const char c : at + 1 < args.size() ? args[at + 1] : std::string("?")) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (keep && code.size() < UPDATE_FAILED_CODE_MAX) code += c;
    }
    if (code.empty()) code = "?";
    // The end is capped for a switch that comes last: with 3 arguments and the switch at index 2,
    // only that one is erased.
    args.erase(args.begin() + std::ptrdiff_t(at), args.begin() + std::ptrdiff_t(std::min(at + 2, args.size())));
    update_log("relaunched after a FAILED install (" + code + ")");

    // Must be looked up before the check, which may delete the marker.
    const bool had_marker = path_taken(_pending_path(pending_dir));
    std::optional<std::string> judged = check_pending_update(pending_dir, current, upd_base, true);
    // A marker that was present has the final word, even when it yields no message; the general
    // text below is only for a failure that left no marker.
    if ((judged && !judged->empty()) || had_marker) return judged;

    std::string reason;
    // Matches every code that starts with "hash", whereas "incomplete" must match exactly; a code
    // such as "5" is shown as an exit code.
    if (code.rfind("hash", 0) == 0)
        reason =
            "The downloaded installer changed (or could not be re-checked) before it could run, so it was NOT run.";
    else if (code == "incomplete")
        reason = "The installer did not finish.";
    else
        reason = "The installer reported exit code " + code + ".";
    return "The update could not be installed. " + reason + "\n\n" + app_name() + " " + current +
           " is still installed and working. Details are in:\n" + data_dir() + "/update.log\nand " + update_dir();
}

}  // namespace dw
