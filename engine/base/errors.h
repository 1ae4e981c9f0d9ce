// The engine's exception classes. Handlers catch by category:
//   Error            root of ordinary errors (Cancelled sits directly under it)
//   ValueError       refused input: AmbiguousTime, NonexistentTime, NotAVideo
//   RuntimeError     NoEncoder and other failures with a finished sentence
//   OSError          a failed operating-system call: errno, message, path(s)
//     FileNotFound   CodecMissing, a missing tool or font
//     FileExists     a target name that already exists
//   TimeoutExpired   the tool runner's time-out, with the command and its limit
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace dw {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message = {}) : std::runtime_error(message) {}
    // The class name, as the test driver reports it.
    virtual const char* kind() const noexcept { return "Error"; }
};

#define DW_ERROR_CLASS(Name, Base)                                   \
    class Name : public Base {                                       \
    public:                                                          \
        using Base::Base;                                            \
        const char* kind() const noexcept override { return #Name; } \
    }

DW_ERROR_CLASS(ValueError, Error);
DW_ERROR_CLASS(RuntimeError, Error);

// The user asked to stop. Carries no text and is never shown as an error.
class Cancelled : public Error {
public:
    Cancelled() : Error("") {}
    const char* kind() const noexcept override { return "Cancelled"; }
};

// A typed wall-clock time that happens twice, with no reading chosen.
DW_ERROR_CLASS(AmbiguousTime, ValueError);
// A typed wall-clock time that never happens (skipped by a clock change).
DW_ERROR_CLASS(NonexistentTime, ValueError);
// The file can be read but holds no moving picture (audio only, a photo, a document ...).
DW_ERROR_CLASS(NotAVideo, ValueError);

// A failed operating-system operation. what() is a finished sentence that names the path.
class OSError : public Error {
public:
    OSError(int err, const std::string& message, std::string path = {}, std::string path2 = {})
        : Error(message), errno_(err), path_(std::move(path)), path2_(std::move(path2)) {}
    const char* kind() const noexcept override { return "OSError"; }
    int error_number() const noexcept { return errno_; }
    const std::string& path() const noexcept { return path_; }
    const std::string& path2() const noexcept { return path2_; }

private:
    int errno_;
    std::string path_, path2_;
};

class FileNotFound : public OSError {
public:
    explicit FileNotFound(const std::string& message, std::string path = {})
        : OSError(2 /* ENOENT */, message, std::move(path)) {}
    const char* kind() const noexcept override { return "FileNotFound"; }
};

class FileExists : public OSError {
public:
    explicit FileExists(const std::string& message, std::string path = {})
        : OSError(17 /* EEXIST */, message, std::move(path)) {}
    const char* kind() const noexcept override { return "FileExists"; }
};

// An OSError from errno for an operation on `path`: "<what> <path>: <the system's message>".
OSError os_error(int err, const std::string& what, const std::string& path = {});

// No working H.264 encoder at all (an FFmpeg built without libx264 and no graphics-card encoder).
class NoEncoder : public RuntimeError {
public:
    explicit NoEncoder(const std::string& detail = {});
    const char* kind() const noexcept override { return "NoEncoder"; }
};

// OpenH264 is not downloaded yet ("missing") or is turned off ("disabled").
class CodecMissing : public FileNotFound {
public:
    CodecMissing(std::string state, const std::string& message) : FileNotFound(message), state_(std::move(state)) {}
    const char* kind() const noexcept override { return "CodecMissing"; }
    const std::string& state() const noexcept { return state_; }

private:
    std::string state_;
};

// A tool run that did not finish within its time-out; the child has been ended.
class TimeoutExpired : public Error {
public:
    TimeoutExpired(std::vector<std::string> cmd, double timeout);
    const char* kind() const noexcept override { return "TimeoutExpired"; }
    const std::vector<std::string>& cmd() const noexcept { return cmd_; }
    double timeout() const noexcept { return timeout_; }

private:
    std::vector<std::string> cmd_;
    double timeout_;
};

#undef DW_ERROR_CLASS

}  // namespace dw
