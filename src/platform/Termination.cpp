/*
 * Turns SIGTERM, SIGINT and SIGHUP into one byte written to a socket pair from the signal handler.
 * A QSocketNotifier on the read end then runs the handler in the event loop of context's thread,
 * outside signal context.
 */
#include "platform/Termination.h"

#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1); // async-signal-safe
}

} // namespace

namespace Termination {

bool watch(QObject* context, std::function<void()> handler)
{
    // A second call returns false, because the pair already exists.
    if (signalPipe[0] >= 0) return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return false;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1) handler();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that one of these signals interrupts, instead of failing
    // them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP})
        if (sigaction(sig, &action, nullptr) != 0) return false;
    return true;
}

} // namespace Termination
