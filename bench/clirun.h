// Runs pelmix-cli the way a batch script does and measures that one run:
// wall time, CPU time and the peak memory of the child alone. Standard
// output goes to /dev/null, standard input comes from a file (or /dev/null).
//
// A child reports as its peak memory at least the peak of the process it
// was forked from, and a benchmark has usually held large data by then. So
// the benchmark starts itself afresh as a small runner (`cliRunner`), which
// starts pelmix-cli and reports the figures back.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

struct CliRun
{
    bool ok = false;
    double wall = 0; // seconds
    double cpu = 0;  // user + system seconds
    long peakKiB = 0;
};

namespace detail {

constexpr char kRunnerFlag[] = "--cli-runner";

// Forks and runs `argv` with stdin from `input`, stdout to `output` (a file
// name, or a descriptor when `outFd` >= 0); returns the child's pid or -1.
inline pid_t start(std::vector<char *> &argv, const char *input, int outFd)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int from = open(input, O_RDONLY);
    const int to = outFd >= 0 ? outFd : open("/dev/null", O_WRONLY);
    if (from < 0 || to < 0 || dup2(from, 0) < 0 || dup2(to, 1) < 0)
        _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
}

} // namespace detail

/// In the runner: starts pelmix-cli with argv[3...] and stdin from argv[2],
/// prints "ok wall cpu peakKiB". Call first thing in main():
/// `if (bench::isCliRunner(argc, argv)) return bench::cliRunner(argc, argv);`
inline bool isCliRunner(int argc, char **argv)
{
    return argc >= 3 && std::strcmp(argv[1], detail::kRunnerFlag) == 0;
}

inline int cliRunner(int argc, char **argv)
{
    std::string cli = PELMIX_CLI;
    std::vector<char *> words{&cli[0]};
    for (int i = 3; i < argc; ++i)
        words.push_back(argv[i]);
    words.push_back(nullptr);
    const auto begin = std::chrono::steady_clock::now();
    const pid_t pid = detail::start(words, argv[2], -1);
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return 1;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("%d %.6f %.6f %ld\n", WIFEXITED(status) && WEXITSTATUS(status) == 0, wall, cpu, usage.ru_maxrss);
    return 0;
}

/// One run of pelmix-cli with `args`, through a fresh runner.
inline CliRun runCli(const QStringList &args, const QString &input = QStringLiteral("/dev/null"))
{
    std::vector<QByteArray> words{QByteArray("/proc/self/exe"), QByteArray(detail::kRunnerFlag),
                                  QFile::encodeName(input)};
    for (const QString &a : args)
        words.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    CliRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return run;
    const pid_t pid = detail::start(argv, "/dev/null", pipeFds[1]);
    close(pipeFds[1]);
    std::string report;
    char buf[256];
    for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) > 0;)
        report.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return run;
    int ok = 0;
    if (std::sscanf(report.c_str(), "%d %lf %lf %ld", &ok, &run.wall, &run.cpu, &run.peakKiB) == 4)
        run.ok = ok == 1;
    return run;
}

/// The best of `times` runs (least wall time); not ok when any run failed.
inline CliRun bestOf(int times, const QStringList &args, const QString &input = QStringLiteral("/dev/null"))
{
    CliRun best;
    for (int i = 0; i < times; ++i) {
        const CliRun r = runCli(args, input);
        if (!r.ok)
            return r;
        if (i == 0 || r.wall < best.wall)
            best = r;
    }
    return best;
}

} // namespace bench
