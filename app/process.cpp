#include "process.h"

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <cerrno>
#include <unistd.h>
#endif

void hideConsole()
{
#ifdef Q_OS_WIN
    HWND console = GetConsoleWindow();
    if (console != nullptr)
        ShowWindow(console, SW_HIDE);
#endif
}

namespace {

void reportFailure(const std::string &message)
{
    std::fputs(("关闭进程失败: " + message + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

void kill_current_process()
{
#ifdef Q_OS_WIN
    // Terminating the current process is both the request and the forced
    // variant on Windows; it only returns when it failed.
    if (!TerminateProcess(GetCurrentProcess(), 1))
        reportFailure("TerminateProcess: error " + std::to_string(GetLastError()));
#else
    const pid_t self = getpid();
    if (kill(self, SIGTERM) != 0) {
        reportFailure(std::strerror(errno));
    } else {
        // SIGTERM normally ends us right here; a process that blocks or
        // handles it is still running after the wait and gets the forced kill.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (kill(self, SIGKILL) != 0)
            reportFailure(std::strerror(errno));
    }
#endif
    std::_Exit(1);
}
