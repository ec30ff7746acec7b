/*
 * Turns SIGTERM and SIGHUP into a window close through a socket pair. The handler writes to one
 * end, and a notifier on the other runs closeWindow() from the event loop. The descriptor and
 * saved actions are file-wide, serving one object at a time.
 */
#include "app/SignalClose.h"

#include "app/AppLog.h"

#include <QSocketNotifier>
#include <QWidget>
#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace dovarin {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP};

// Where the handler writes: a handler has no other way to its owner.
std::atomic<int> signalled{-1};
struct sigaction before[std::size(kSignals)];

void onSignal(int) {
    // write() may change errno under the code the signal interrupted.
    const int saved = errno;
    const int fd = signalled.load();
    const char byte = 1;
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

SignalClose::SignalClose(QWidget& window) : window_(window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        qCWarning(lcApp, "no socket for SIGTERM and SIGHUP, which will end the program at once: %s",
                  std::strerror(errno));
        return;
    }
    notifier_ = new QSocketNotifier(fds_[1], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { closeWindow(); });
    // Set before the handlers go in, so the first signal already finds a descriptor.
    signalled = fds_[0];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &before[i]);
    installed_ = true;
}

SignalClose::~SignalClose() {
    // The old actions return before the descriptors they would write to are closed.
    if (installed_)
        for (std::size_t i = 0; i < std::size(kSignals); ++i)
            ::sigaction(kSignals[i], &before[i], nullptr);
    signalled = -1;
    delete notifier_;
    for (int fd : fds_)
        if (fd >= 0) ::close(fd);
}

void SignalClose::closeWindow() {
    char bytes[64];
    // Empties the non-blocking socket, or the notifier would fire again; several waiting signals
    // make one close.
    while (::read(fds_[1], bytes, sizeof bytes) > 0) {
    }
    window_.close();
}

} // namespace dovarin
