#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "app/shell/quit_signals.h"
#include "engine/base/errors.h"

namespace dw {

namespace {

constexpr int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int COUNT = int(std::size(SIGNALS));

// Made once and never closed: a handler that runs late on another thread can never
// write into a descriptor number that has been reused.
int PIPE[2] = {-1, -1};
struct sigaction PREVIOUS[COUNT];
bool CAUGHT[COUNT] = {};

// Only async-signal-safe calls here.
void on_signal(int sig) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds requests enough: the byte may be dropped.
    [[maybe_unused]] const ssize_t n = ::write(PIPE[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (PIPE[0] < 0 && ::pipe2(PIPE, O_CLOEXEC | O_NONBLOCK) != 0)
        throw os_error(errno, "Cannot watch for requests to end the program");
    drain();  // nothing from an earlier watcher's time counts
    notifier_ = new QSocketNotifier(PIPE[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
    for (int i = 0; i < COUNT; ++i) {
        ::sigaction(SIGNALS[i], nullptr, &PREVIOUS[i]);
        CAUGHT[i] = PREVIOUS[i].sa_handler != SIG_IGN;
        if (!CAUGHT[i]) continue;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGNALS[i], &sa, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    for (int i = 0; i < COUNT; ++i)
        if (CAUGHT[i]) ::sigaction(SIGNALS[i], &PREVIOUS[i], nullptr);
}

void QuitSignals::drain() {
    int last = 0;
    unsigned char bytes[64];
    for (ssize_t n; (n = ::read(PIPE[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0) last = bytes[n - 1];
    if (last != 0 && notifier_) emit requested(last);
}

}  // namespace dw
