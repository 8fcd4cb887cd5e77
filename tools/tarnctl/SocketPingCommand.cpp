// tarnctl socket-ping [-n N] (not in --help): the round trip of a frame-sized message over a Unix
// stream socket to another process that echoes it, with nothing else on the way.
#include <cstdio>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Commands.h"
#include "Failure.h"
#include "RoundTrips.h"

namespace {

// About the size of a call frame that carries get_Launcher.
constexpr size_t kMessageSize = 64;

bool Transfer(int socket, char* buffer, bool send)
{
    for (size_t done = 0; done < kMessageSize;) {
        ssize_t moved = send ? ::send(socket, buffer + done, kMessageSize - done, MSG_NOSIGNAL)
                             : read(socket, buffer + done, kMessageSize - done);
        if (moved <= 0) return false;
        done += static_cast<size_t>(moved);
    }
    return true;
}

[[noreturn]] void Echo(int socket)
{
    char buffer[kMessageSize];
    while (Transfer(socket, buffer, false) && Transfer(socket, buffer, true)) {}
    _exit(0);
}

// The echoing child, ended and reaped however the measurement ends.
class EchoProcess {
public:
    EchoProcess()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        m_child = fork();
        if (m_child == 0) {
            close(ends[0]);
            Echo(ends[1]);
        }
        close(ends[1]);
        m_socket = ends[0];
    }
    EchoProcess(const EchoProcess&) = delete;
    EchoProcess& operator=(const EchoProcess&) = delete;
    ~EchoProcess()
    {
        if (m_socket >= 0) close(m_socket);  // the child reads end-of-file and exits
        if (m_child > 0) waitpid(m_child, nullptr, 0);
    }
    bool Ready() const { return m_child > 0 && m_socket >= 0; }
    int Socket() const { return m_socket; }

private:
    pid_t m_child = -1;
    int m_socket = -1;
};

}  // namespace

int RunSocketPing(const Arguments& args)
{
    unsigned count = 10000;
    if (int status = TakeCount(args, &count)) return status;
    EchoProcess echo;
    if (!echo.Ready()) return Fail("starting the echo process", HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    char buffer[kMessageSize] = {};
    double microseconds = 0;
    HRESULT hr = MeasureRoundTrips(count, [&] {
        bool echoed = Transfer(echo.Socket(), buffer, true) && Transfer(echo.Socket(), buffer, false);
        return echoed ? S_OK : RPC_E_DISCONNECTED;
    }, &microseconds);
    if (FAILED(hr)) return Fail("echoing over the socket", hr);
    std::printf("socket round trip: %.1f us\n", microseconds);
    return 0;
}
