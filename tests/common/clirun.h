// pelmix-cli run as a batch script runs it, for the tests that check its
// output, messages and exit statuses. Needs PELMIX_CLI, the program's path,
// from the test's build.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <type_traits>

namespace testcommon {

/// What one run left: the exit status (-1 when it did not end normally),
/// standard output and standard error.
template <class Out>
struct CliRun
{
    int status = -1;
    Out out;
    QString err;
};

/// Runs pelmix-cli with `args` and `input` on its standard input and waits
/// for it at most `msecs`. `Out` is QByteArray where the output is parsed or
/// compared byte for byte, QString where a test reads it as text.
/// `environment` adds "NAME=VALUE" entries to the test's own environment.
template <class Out = QByteArray>
CliRun<Out> runCli(const QStringList &args, int msecs, const QStringList &environment = {},
                   const QByteArray &input = QByteArray())
{
    static_assert(std::is_same<Out, QByteArray>::value || std::is_same<Out, QString>::value,
                  "output is kept as bytes or as text");
    QProcess p;
    if (!environment.isEmpty())
        p.setEnvironment(QProcess::systemEnvironment() + environment);
    p.start(QStringLiteral(PELMIX_CLI), args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(msecs);
    CliRun<Out> run;
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    if constexpr (std::is_same<Out, QString>::value)
        run.out = QString::fromUtf8(p.readAllStandardOutput());
    else
        run.out = p.readAllStandardOutput();
    run.err = QString::fromUtf8(p.readAllStandardError());
#ifdef Q_OS_WIN
    // The C runtime ends lines in CRLF there; what the lines hold is compared.
    run.out.replace(Out("\r\n"), Out("\n"));
    run.err.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
#endif
    return run;
}

} // namespace testcommon
