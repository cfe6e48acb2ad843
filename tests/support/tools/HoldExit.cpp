// Holds back the end of a process from its parent: it attaches to the process as a tracer and
// never waits for it, so that the process, once dead, cannot be collected by its parent until
// this program ends. That is how a process stuck in uninterruptible disk sleep looks to the
// parent that killed it. Usage: hold-exit PID SECONDS; prints "held" once attached.
#include <cstdio>
#include <cstdlib>
#include <sys/ptrace.h>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc != 3)
        return 2;
    const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
    if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
        std::perror("hold-exit");
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    sleep(static_cast<unsigned>(std::atoi(argv[2])));
    return 0;
}
