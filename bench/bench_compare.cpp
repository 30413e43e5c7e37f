// Two-table comparison on 100,000 × 100,000 rows of 10 columns: generates A
// and B, times pelmix-cli compare end to end (load, compare, four workbooks)
// and, in process, each step, with the hash-indexed match against the plain
// scan of B for every A row. Prints the figures; asserts nothing.
#include "loader.h"
#include "twotable/compare.h"
#include "twotable/tables.h"
#include "xlsxwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <numeric>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 10;
constexpr int kScanStep = 100; // the plain scan is timed on every 100th A row

// Row i of a table: a code and a year as the comparison key, then texts and
// numbers of the usual kinds. Keys of A and B overlap by about two thirds.
sheets::Row makeRow(int key)
{
    sheets::Row row;
    row.reserve(kColumns);
    row.emplace_back(QStringLiteral("K%1").arg(key, 7, 10, QLatin1Char('0')));
    row.emplace_back(2000 + key % 25);
    row.emplace_back(QStringLiteral("单位%1").arg(key % 97));
    row.emplace_back(key * 0.25);
    row.emplace_back(QStringLiteral("姓名%1").arg(key % 5003));
    row.emplace_back(key % 3 ? QStringLiteral("男") : QStringLiteral("女"));
    row.emplace_back(key % 1000);
    row.emplace_back(QStringLiteral("备注"));
    row.emplace_back(key + 0.5);
    row.emplace_back(QStringLiteral("2026-%1-01").arg(key % 12 + 1, 2, 10, QLatin1Char('0')));
    return row;
}

void generate(const QString &path, const std::vector<int> &keys, int titleRows)
{
    sheets::Row labels;
    for (int c = 0; c < kColumns; ++c)
        labels.emplace_back(QStringLiteral("列%1").arg(c + 1));
    const size_t head = static_cast<size_t>(titleRows) + 1;
    sheets::writeXlsx(path, keys.size() + head, [&](size_t i, sheets::Row &out) {
        if (i < static_cast<size_t>(titleRows))
            out = {sheets::Value(QStringLiteral("标题"))};
        else if (i == head - 1)
            out = labels;
        else
            out = makeRow(keys[i - head]);
    });
}

double seconds(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// CPU time as well as wall time: the machine is shared, and CPU seconds
// stay comparable when other work slows the wall clock down.
double cpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double childrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Clock
{
    QElapsedTimer wall;
    double cpu0 = 0;
    void restart()
    {
        wall.restart();
        cpu0 = cpuNow();
    }
    double cpu() const { return cpuNow() - cpu0; }
    double elapsed() const { return seconds(wall); }
};

// The match as a literal reading of the rule: each A row looks through B
// from the top. Timed on every step-th A row, so that hits and misses come
// in their true mix.
int scanMatches(const QStringList &aKeys, const QStringList &bKeys, int step)
{
    int same = 0;
    for (int i = 0; i < aKeys.size(); i += step) {
        for (const QString &b : bKeys) {
            if (aKeys.at(i) == b) {
                ++same;
                break;
            }
        }
    }
    return same;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--generate DIR": only the workbooks, into DIR, to profile by hand.
    const QStringList words = app.arguments();
    const bool generateOnly = words.size() == 3 && words[1] == QLatin1String("--generate");
    QTemporaryDir temporary;
    const QDir dir(generateOnly ? words[2] : temporary.path());
    const QString aPath = dir.filePath(QStringLiteral("a.xlsx"));
    const QString bPath = dir.filePath(QStringLiteral("b.xlsx"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QDir().mkpath(out);

    // A: keys 0..n-1 in order; B: keys from n/3 on, shuffled, some twice.
    std::vector<int> aKeys(kRows), bKeys(kRows);
    std::iota(aKeys.begin(), aKeys.end(), 0);
    for (int i = 0; i < kRows; ++i)
        bKeys[static_cast<size_t>(i)] = kRows / 3 + (i % 10 == 9 ? i / 2 : i);
    std::shuffle(bKeys.begin(), bKeys.end(), *QRandomGenerator::global());

    QElapsedTimer t;
    t.start();
    generate(aPath, aKeys, 0);
    generate(bPath, bKeys, 3); // labels on row 4 as B's default, data right below
    std::printf("generated A and B (%d rows x %d columns each) in %.2f s\n", kRows, kColumns, seconds(t));
    if (generateOnly)
        return 0;

    // End to end through the command line, as a batch script runs it.
    const QStringList args = {QStringLiteral("compare"), QStringLiteral("--a"), aPath, QStringLiteral("--b"), bPath,
                              QStringLiteral("--b-data-row"), QStringLiteral("5"),
                              QStringLiteral("--a-labels"), QStringLiteral("列1,列2"),
                              QStringLiteral("--b-labels"), QStringLiteral("列1,列2"), QStringLiteral("--out"), out};
    double best = 1e9, bestCpu = 1e9;
    QByteArray answer;
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        const double cpu0 = childrenCpu();
        t.restart();
        p.start(QStringLiteral(PELMIX_CLI), args);
        p.waitForFinished(-1);
        best = std::min(best, seconds(t));
        bestCpu = std::min(bestCpu, childrenCpu() - cpu0);
        answer = p.readAllStandardOutput().trimmed();
        if (p.exitCode() != 0) {
            std::fprintf(stderr, "pelmix-cli failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
    }
    std::printf("pelmix-cli compare, load + compare + write four workbooks: %.2f s wall, %.2f s CPU (best of 3)\n"
                "  %s\n",
                best, bestCpu, answer.constData());

    // The same steps in process (wall / CPU seconds).
    Clock k;
    k.restart();
    const sheets::Table a = sheets::loadTable(aPath, 1, 2, false, 8, false, sheets::LoadVariant::TwoTable);
    std::printf("load A: %.2f / %.2f s\n", k.elapsed(), k.cpu());
    k.restart();
    const sheets::Table b = sheets::loadTable(bPath, 4, 5, false, 8, false, sheets::LoadVariant::TwoTable);
    std::printf("load B: %.2f / %.2f s\n", k.elapsed(), k.cpu());

    QStringList aHeader, bHeader;
    for (const sheets::Value &v : a.front())
        aHeader << sheets::textForm(v);
    for (const sheets::Value &v : b.front())
        bHeader << sheets::textForm(v);
    const QList<int> columns = {0, 1};

    k.restart();
    const QStringList ka = twotable::comparisonKeys(a, columns);
    const QStringList kb = twotable::comparisonKeys(b, columns);
    const double keys = k.cpu();
    std::printf("keys of A and B: %.3f / %.3f s\n", k.elapsed(), keys);
    k.restart();
    const twotable::Comparison c = twotable::compareKeys(ka, kb);
    const double match = k.cpu();
    std::printf("hash-indexed match: %.3f / %.3f s  (same %d, A diff %d, B diff %d)\n", k.elapsed(), match, c.same,
                c.aDiff, c.bDiff);

    k.restart();
    const int found = scanMatches(ka, kb, kScanStep);
    const double scan = k.cpu() * kScanStep;
    std::printf("plain scan of B per A row: %.1f s CPU (every %dth A row timed, %d of them found; scaled up)\n", scan,
                kScanStep, found);
    std::printf("compare step (keys + match) %.3f s CPU; match %.0fx faster than the scan, whole step %.0fx\n",
                keys + match, scan / match, (keys + scan) / (keys + match));

    k.restart();
    const QList<twotable::KeyGroup> repeated = twotable::repeatedKeys(kb);
    std::printf("duplicate check of B: %.3f / %.3f s (%d repeated keys)\n", k.elapsed(), k.cpu(),
                static_cast<int>(repeated.size()));

    k.restart();
    twotable::writeFourTables(out, aHeader, a, bHeader, b, c.sameA, c.sameB);
    std::printf("write the four workbooks (%d rows in all): %.2f / %.2f s\n", static_cast<int>(a.size() + b.size() - 2),
                k.elapsed(), k.cpu());
    return 0;
}
