/*
 * Thin wrappers over POSIX socket calls. Each one that takes a descriptor returns false for a
 * negative one before calling the system.
 */
#include "platform/Socket.h"

#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace Socket {

void ignoreBrokenPipe()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

bool setNoDelay(int fd)
{
    if (fd < 0) return false;
    int on = 1;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

bool peerClosed(int fd)
{
    if (fd < 0) return false;
    char byte = 0;
    ssize_t n;
    do {
        // MSG_PEEK leaves the byte for the real reader. MSG_DONTWAIT returns EAGAIN instead of
        // blocking when nothing waits, which counts as open.
        n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return true;
    return n < 0 && (errno == ECONNRESET || errno == ENOTCONN || errno == EPIPE);
}

bool shutdown(int fd)
{
    return fd >= 0 && ::shutdown(fd, SHUT_RDWR) == 0;
}

} // namespace Socket
