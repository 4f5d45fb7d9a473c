// Child processes for the POSIX platform tests: fork a body, wait for it,
// order parent and child through a pipe, and end a hang by SIGALRM.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace QVTest {

constexpr unsigned g_nHangSeconds = 10;  // seconds before SIGALRM ends a hang

// A call that blocks forever ends the test program by SIGALRM instead of
// hanging the suite.
class AlarmGuard {
public:
    explicit AlarmGuard(unsigned nSeconds) { ::alarm(nSeconds); }
    ~AlarmGuard() { ::alarm(0); }
    AlarmGuard(const AlarmGuard&) = delete;
    AlarmGuard& operator=(const AlarmGuard&) = delete;
};

// Waits for a child; its exit code, or minus the signal that ended it.
inline int Wait(pid_t nPid) {
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0) {
        if (errno != EINTR) {
            return -1000;
        }
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -WTERMSIG(nStatus);
}

// Runs body in a forked child and returns what Wait returns. gtest
// assertions do not reach the parent from a child, so body reports by its
// result (0 = all held).
inline int RunInChild(const std::function<int()>& body) {
    const pid_t nPid = ::fork();
    if (nPid == 0) {
        ::_exit(body());
    }
    return Wait(nPid);
}

// One byte through a pipe, to order parent and child.
class Signal {
public:
    Signal() { m_bOk = ::pipe(m_anFds) == 0; }
    ~Signal() {
        ::close(m_anFds[0]);
        ::close(m_anFds[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    bool Ok() const { return m_bOk; }
    bool Raise() { return ::write(m_anFds[1], "!", 1) == 1; }
    bool Await() {
        char c = 0;
        ssize_t nRead;
        do {
            nRead = ::read(m_anFds[0], &c, 1);
        } while (nRead < 0 && errno == EINTR);
        return nRead == 1;
    }

private:
    int m_anFds[2] = {-1, -1};
    bool m_bOk = false;
};

}  // namespace QVTest
