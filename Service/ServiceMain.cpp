// quorvel-service: the compositing service's side of the link, as the plugin expects it.
// Holds the running mutex "Global\Quorvel#Running" from start until it exits; SIGINT or SIGTERM
// end it cleanly, releasing the mutex.
#include <Windows.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

namespace
{
void Usage()
{
    std::fprintf(stderr, "usage: quorvel-service\n"
                         "  Runs until SIGINT or SIGTERM. Kernel objects live in $QUORVEL_RUNTIME_DIR.\n");
}
} // namespace

int main(int argc, char** argv)
{
    for (int I = 1; I < argc; ++I)
    {
        if (std::strcmp(argv[I], "--help") == 0 || std::strcmp(argv[I], "-h") == 0)
        {
            Usage();
            return 0;
        }
        std::fprintf(stderr, "quorvel-service: unknown argument '%s'\n", argv[I]);
        Usage();
        return 2;
    }

    // Signals are taken synchronously by the main thread, so no handler races the mutex.
    sigset_t Signals;
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &Signals, nullptr);

    HANDLE Running = CreateMutexW(nullptr, TRUE, u"Global\\Quorvel#Running");
    if (!Running)
    {
        std::fprintf(stderr, "quorvel-service: cannot create the running mutex (error %u)\n", GetLastError());
        return 1;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        const DWORD Wait = WaitForSingleObject(Running, 0);
        if (Wait != WAIT_OBJECT_0 && Wait != WAIT_ABANDONED)
        {
            std::fprintf(stderr, "quorvel-service: another service is running\n");
            CloseHandle(Running);
            return 1;
        }
    }
    std::printf("quorvel-service: running (pid %u)\n", GetCurrentProcessId());
    std::fflush(stdout);

    int Signal = 0;
    sigwait(&Signals, &Signal);

    ReleaseMutex(Running);
    CloseHandle(Running);
    std::printf("quorvel-service: stopped by signal %d\n", Signal);
    return 0;
}
