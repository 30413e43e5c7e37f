// The cell tool's runs on generated folders: 1,000 small workbooks with
// three cells read from each, and 200 workbooks of 2,000 rows with one
// filter condition tested on every row. Times the logic alone and then
// pelmix-cli end to end (scan, run, export). Prints the figures; asserts nothing.
#include "cells/extract.h"
#include "core/workbooks.h"
#include "cells/folder.h"
#include "cells/summary.h"
#include "xlsxwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

namespace {

double seconds(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e9;
}

/// Processor time of this process, so that figures taken on a busy machine
/// still say what the work costs.
double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

/// A small report: a title block and a 20 × 6 body of names and numbers.
sheets::Table smallBook(int k)
{
    sheets::Table rows;
    rows.push_back({sheets::Value(QStringLiteral("单位%1").arg(k)), sheets::Value(QStringLiteral("报表"))});
    for (int r = 1; r < 20; ++r) {
        sheets::Row row;
        row.emplace_back(QStringLiteral("项目%1").arg(r));
        for (int c = 1; c < 6; ++c)
            row.emplace_back(double(k * 31 + r * 7 + c) / 4);
        rows.push_back(std::move(row));
    }
    return rows;
}

/// A long list: row number, name, amount, code, note.
sheets::Table longBook(int k)
{
    static const char *const names[] = {"张三", "李四", "欧阳修", "王五", "司马光", "赵六"};
    sheets::Table rows;
    rows.push_back({sheets::Value(QStringLiteral("序号")), sheets::Value(QStringLiteral("姓名")),
                    sheets::Value(QStringLiteral("金额")), sheets::Value(QStringLiteral("编号")),
                    sheets::Value(QStringLiteral("备注"))});
    for (int r = 1; r < 2000; ++r) {
        rows.push_back({sheets::Value(r), sheets::Value(QString::fromUtf8(names[(r + k) % 6])),
                        sheets::Value(double((r * 37 + k * 101) % 100000) / 10),
                        sheets::Value(QStringLiteral("1101011990%1").arg(r * 1000 + k, 8, 10, QLatin1Char('0'))),
                        sheets::Value(r % 5 ? QString() : QStringLiteral("复核"))});
    }
    return rows;
}

QString makeFolder(const QString &root, const QString &name, int count, sheets::Table (*book)(int))
{
    const QString folder = QDir(root).filePath(name);
    QDir().mkpath(folder + QStringLiteral("/sub"));
    QElapsedTimer t;
    t.start();
    for (int k = 0; k < count; ++k) {
        // A tenth of them one level down, as real folders have them.
        const QString sub = k % 10 == 9 ? QStringLiteral("sub/") : QString();
        sheets::writeXlsx(QStringLiteral("%1/%2%3.xlsx").arg(folder, sub).arg(k, 4, 10, QLatin1Char('0')), book(k));
    }
    std::printf("  generated %d workbooks in %.2f s\n", count, seconds(t));
    return folder;
}

void runCli(const QStringList &args)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral(PELMIX_CLI), args);
    p.waitForFinished(-1);
    std::printf("  pelmix-cli %s: %.2f s, exit %d, %s", qPrintable(args.first()), seconds(t), p.exitCode(),
                p.readAllStandardOutput().constData());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    std::printf("1,000 workbooks x 3 cells\n");
    const QString small = makeFolder(dir.path(), QStringLiteral("small"), 1000, smallBook);
    QElapsedTimer t;
    t.start();
    const QStringList smallFiles = core::findWorkbooks(small);
    std::printf("  folder scan: %d workbooks in %.3f s\n", int(smallFiles.size()), seconds(t));
    {
        cells::ExtractInput input;
        input.files = smallFiles;
        input.cellList = QStringLiteral("A1,c6,F20");
        cells::ExtractPlan plan;
        cells::prepareExtraction(input, plan);
        t.restart();
        const double cpu = cpuSeconds();
        const cells::RunResult r = cells::runExtraction(smallFiles, plan);
        const double s = seconds(t);
        std::printf("  extraction: %zu rows in %.2f s, %.2f s processor (%.0f workbooks/s)\n", r.rows.size(), s,
                    cpuSeconds() - cpu, smallFiles.size() / s);
    }
    runCli({QStringLiteral("extract"), QStringLiteral("--folder"), small, QStringLiteral("--cells"),
            QStringLiteral("A1,c6,F20"), QStringLiteral("--out"), dir.filePath(QStringLiteral("small.xlsx"))});

    std::printf("\n200 workbooks x 2,000 rows, one filter condition\n");
    const QString big = makeFolder(dir.path(), QStringLiteral("long"), 200, longBook);
    const QStringList bigFiles = core::findWorkbooks(big);
    struct Case
    {
        const char *name;
        const char *filter;
        const char *expression;
        bool byValue;
    };
    for (const Case &c : {Case{"by value, amount >= 9000", "C", "x>=9000", true},
                          Case{"by value, 18-digit code in a range", "D", "110101199000100000<=x<110101199000200000", true},
                          Case{"by length, names of 3 characters", "B", "x==3", false}}) {
        cells::ExtractInput input;
        input.files = bigFiles;
        input.cellList = QStringLiteral("A1");
        input.conditions[0].enabled = true;
        input.conditions[0].filter = QString::fromLatin1(c.filter);
        input.conditions[0].detail = QStringLiteral("B");
        input.conditions[0].expression = QString::fromLatin1(c.expression);
        input.conditions[0].byValue = c.byValue;
        cells::ExtractPlan plan;
        cells::prepareExtraction(input, plan);
        t.restart();
        const double cpu = cpuSeconds();
        const cells::RunResult r = cells::runExtraction(bigFiles, plan);
        const double s = seconds(t);
        std::printf("  %s: %zu result rows in %.2f s, %.2f s processor (%.0f sheet rows/s)\n", c.name,
                    r.rows.size(), s, cpuSeconds() - cpu, bigFiles.size() * 2000 / s);
    }
    runCli({QStringLiteral("extract"), QStringLiteral("--folder"), big, QStringLiteral("--cells"), QStringLiteral("A1"),
            QStringLiteral("--cond"), QStringLiteral("C:x>=9000:by=value:detail=B"), QStringLiteral("--out"),
            dir.filePath(QStringLiteral("long.xlsx"))});
    {
        cells::SummaryPlan plan;
        cells::prepareSummary({bigFiles, QStringLiteral("B2"), QStringLiteral("C"), 1}, plan);
        t.restart();
        const double cpu = cpuSeconds();
        const cells::RunResult r = cells::runSummary(bigFiles, plan);
        std::printf("  summary of column C: %zu rows x %d columns in %.2f s, %.2f s processor\n", r.rows.size(),
                    r.columns, seconds(t), cpuSeconds() - cpu);
    }
    return 0;
}
