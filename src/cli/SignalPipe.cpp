/*
 * Routes SIGINT and SIGTERM into the Qt event loop through a non-blocking pipe kept in file-scope
 * state, because a signal handler cannot reach the object. The handler sets a flag and writes one
 * byte; the notifier drains the pipe and then calls the stored function.
 */
#include "cli/SignalPipe.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int gPipe[2] = {-1, -1};
volatile std::sig_atomic_t gSignalled = 0;

// Only stores a sig_atomic_t and calls write, both allowed in a signal handler.
extern "C" void onSignal(int)
{
    gSignalled = 1;
    const char byte = 1;
    // Nothing can be done about a full pipe, and one byte in it is enough.
    [[maybe_unused]] const ssize_t written = ::write(gPipe[1], &byte, 1);
}
} // namespace

SignalPipe::SignalPipe(std::function<void()> onSignalCall) : mOnSignal(std::move(onSignalCall))
{
    // If the pipe cannot be made, no handler is installed and both signals keep their default
    // action.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    mNotifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        while (::read(gPipe[0], bytes, sizeof bytes) > 0) {
        }
        if (mOnSignal)
            mOnSignal();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The default actions come back before the pipe closes, so no handler writes to a closed
// descriptor.
SignalPipe::~SignalPipe()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    delete mNotifier;
    mNotifier = nullptr;
    for (int& end : gPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

int SignalPipe::readEnd() const
{
    return gPipe[0];
}

bool SignalPipe::signalled()
{
    return gSignalled != 0;
}
