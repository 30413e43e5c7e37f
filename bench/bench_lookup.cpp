// Lookup on 100,000 A rows × 100,000 B rows with a condition on each side:
// generates A and B, times pelmix-cli lookup end to end (load, conditions,
// match, result workbook) and, in process, each step, with the indexed match
// against the plain scan of the B range for every A row. Prints the figures;
// asserts nothing.
#include "loader.h"
#include "twotable/lookup.h"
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
#include <numeric>
#include <vector>

namespace {

// Builds A and B from two shuffled key lists, then measures the same lookup two ways. First it
// runs pelmix-cli three times as a child and keeps the fastest wall time. Then it calls the steps
// in process: load both tables, check the form into a plan, evaluate each side's condition, match,
// write. The one pair of condition results feeds both the indexed match and `scanMatches`, so the
// two match timings cover the same rows. `--generate DIR` stops after writing the files.
constexpr int kRows = 100000;
constexpr int kScanRows = 2000; // A rows the plain scan is timed on; the rest is extrapolated

// The command line and the in-process form use these same condition texts.
const QString kACondition = QStringLiteral("【年龄】>=18 and '【性别】'!='未知'");
const QString kBCondition = QStringLiteral("'【在职】'=='是' and 【金额】>0");

// A: an id (the lookup key), a name, an age, a gender and a few more columns.
void generateA(const QString &path, const std::vector<int> &keys)
{
    // Row 0 is the labels, hence keys.size() + 1 rows; data row i holds key keys[i - 1].
    sheets::writeXlsx(path, keys.size() + 1, [&](size_t i, sheets::Row &out) {
        if (i == 0) {
            out = {sheets::Value(QStringLiteral("编号")), sheets::Value(QStringLiteral("姓名")),
                   sheets::Value(QStringLiteral("年龄")), sheets::Value(QStringLiteral("性别")),
                   sheets::Value(QStringLiteral("单位")), sheets::Value(QStringLiteral("备注"))};
            return;
        }
        const int k = keys[i - 1];
        // Ids are zero-padded to seven digits (key 42 gives ID0000042), so A and B spell a key
        // identically. Age is 10 + k % 60, from 10 to 69. Gender is 未知 for every fiftieth key and
        // otherwise alternates with parity.
        out = {sheets::Value(QStringLiteral("ID%1").arg(k, 7, 10, QLatin1Char('0'))),
               sheets::Value(QStringLiteral("姓名%1").arg(k % 5003)), sheets::Value(10 + k % 60),
               sheets::Value(k % 50 == 0 ? QStringLiteral("未知") : k % 2 ? QStringLiteral("男") : QStringLiteral("女")),
               sheets::Value(QStringLiteral("单位%1").arg(k % 97)), sheets::Value(QStringLiteral("备注"))};
    });
}

// B: three title rows, labels on row 4 (the window's default), one skipped
// row, data from row 6; the match key, the return columns and a status.
void generateB(const QString &path, const std::vector<int> &keys)
{
    // `head` counts the five rows before the data: three title rows, the labels at index 3 and the
    // skipped row at index 4.
    const size_t head = 5;
    sheets::writeXlsx(path, keys.size() + head, [&](size_t i, sheets::Row &out) {
        // Rows 1, 2 and 4 hold a single empty string; only row 0 has a title.
        if (i < 3 || i == 4) {
            out = {sheets::Value(i == 0 ? QStringLiteral("人员名单") : QString())};
            return;
        }
        if (i == 3) {
            out = {sheets::Value(QStringLiteral("编号")), sheets::Value(QStringLiteral("部门")),
                   sheets::Value(QStringLiteral("金额")), sheets::Value(QStringLiteral("在职")),
                   sheets::Value(QStringLiteral("日期"))};
            return;
        }
        // The amount (k % 400 - 20) * 1.25 is zero or below for k % 400 up to 20; k = 410 gives
        // -12.5, which fails 金额>0. 在职 is 否 for every seventh key.
        const int k = keys[i - head];
        out = {sheets::Value(QStringLiteral("ID%1").arg(k, 7, 10, QLatin1Char('0'))),
               sheets::Value(QStringLiteral("部门%1").arg(k % 31)), sheets::Value((k % 400 - 20) * 1.25),
               sheets::Value(k % 7 ? QStringLiteral("是") : QStringLiteral("否")),
               sheets::Value(QStringLiteral("2026-%1-01").arg(k % 12 + 1, 2, 10, QLatin1Char('0')))};
    });
}

double seconds(const QElapsedTimer &t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// RUSAGE_CHILDREN reports the largest peak among all waited-for children, here the largest of the
// three pelmix-cli runs.
long childPeakKiB()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss;
}

// The match as the rule reads: the keys built first, then every A row walks
// the whole B range.
int scanMatches(const sheets::Table &a, const sheets::Table &b, const twotable::LookupPlan &plan,
                const std::vector<char> &aHolds, const std::vector<char> &bHolds, int aRows)
{
    // `bKeys.at(j - 1)` is B table row j, because row 0 of the table is the labels.
    QStringList bKeys;
    for (size_t j = 1; j < b.size(); ++j)
        bKeys << sheets::textForm(b[j][static_cast<size_t>(plan.matchColumn)]);
    int found = 0;
    // `i` and `j` are 1-based table rows, matching the indices of `aHolds` and `bHolds`.
    for (int i = 1; i <= aRows; ++i) {
        if (!aHolds[static_cast<size_t>(i)])
            continue;
        const QString key = sheets::textForm(a[static_cast<size_t>(i)][static_cast<size_t>(plan.keyColumn)]);
        bool any = false;
        // A key match counts only where the B row's condition also holds; `found` counts the A
        // rows with at least one such match.
        for (int j = plan.from; j <= plan.to; ++j)
            any |= bKeys.at(j - 1) == key && bHolds[static_cast<size_t>(j)];
        found += any;
    }
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // "--generate DIR": only the workbooks, into DIR, to profile by hand.
    const QStringList words = app.arguments();
    const bool generateOnly = words.size() == 3 && words[1] == QLatin1String("--generate");
    QTemporaryDir temporary;
    // In generate mode the files go to the given directory, and the unused temporary directory is
    // still created.
    const QDir dir(generateOnly ? words[2] : temporary.path());
    const QString aPath = dir.filePath(QStringLiteral("a.xlsx"));
    const QString bPath = dir.filePath(QStringLiteral("b.xlsx"));
    const QString out = dir.filePath(QStringLiteral("结果.xlsx"));

    // A: ids 0..n-1 shuffled; B: ids from n/4 on, every tenth one twice, shuffled.
    std::vector<int> aKeys(kRows), bKeys(kRows);
    std::iota(aKeys.begin(), aKeys.end(), 0);
    // `bKeys[i]` is 25,000 + i, except that each i ending in 9 repeats the key of i - 1: i = 19
    // gives 25,018, the same as i = 18. B thus has 90,000 distinct keys, those ending in 8 twice
    // and none ending in 9. Only the 75,000 B rows below key 100,000 can meet an A key, and 67,500
    // A keys have a counterpart.
    for (int i = 0; i < kRows; ++i)
        bKeys[static_cast<size_t>(i)] = kRows / 4 + (i % 10 == 9 ? i - 1 : i);
    // Both lists are shuffled with the global generator, so row order, and with it the timings,
    // varies from run to run.
    std::shuffle(aKeys.begin(), aKeys.end(), *QRandomGenerator::global());
    std::shuffle(bKeys.begin(), bKeys.end(), *QRandomGenerator::global());

    QElapsedTimer t;
    t.start();
    generateA(aPath, aKeys);
    generateB(bPath, bKeys);
    std::printf("generated A (%d rows x 6 columns) and B (%d rows x 5 columns) in %.2f s\n", kRows, kRows, seconds(t));
    if (generateOnly)
        return 0;

    const QStringList args = {QStringLiteral("lookup"), QStringLiteral("--a"), aPath,
                              QStringLiteral("--a-label-row"), QStringLiteral("1"), QStringLiteral("--a-data-row"),
                              QStringLiteral("2"), QStringLiteral("--b"), bPath, QStringLiteral("--b-label-row"),
                              QStringLiteral("4"), QStringLiteral("--b-data-row"), QStringLiteral("6"),
                              QStringLiteral("--key"), QStringLiteral("编号"), QStringLiteral("--match"),
                              QStringLiteral("编号"), QStringLiteral("--return"), QStringLiteral("部门,金额"),
                              QStringLiteral("--a-cond"), kACondition, QStringLiteral("--b-cond"), kBCondition,
                              QStringLiteral("--out"), out};
    // Each run is timed from start to exit and the last run's stdout is kept as the answer. Any
    // failed run ends the benchmark with 1.
    double best = 1e9;
    QByteArray answer;
    for (int run = 0; run < 3; ++run) {
        QProcess p;
        t.restart();
        p.start(QStringLiteral(PELMIX_CLI), args);
        p.waitForFinished(-1);
        best = std::min(best, seconds(t));
        answer = p.readAllStandardOutput().trimmed();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            std::fprintf(stderr, "pelmix-cli failed: %s\n", p.readAllStandardError().constData());
            return 1;
        }
    }
    std::printf("pelmix-cli lookup, load + conditions + match + write: %.2f s (best of 3), peak %.1f MB  %s\n", best,
                childPeakKiB() / 1024.0, answer.constData());

    // The same steps in process.
    t.restart();
    // Label and data rows are 1 and 2 for A and 4 and 6 for B, the same as the command-line
    // options above.
    const sheets::Table a = sheets::loadTable(aPath, 1, 2, false, 8, false, sheets::LoadVariant::TwoTable);
    const double loadA = seconds(t);
    t.restart();
    const sheets::Table b = sheets::loadTable(bPath, 4, 6, false, 8, false, sheets::LoadVariant::TwoTable);
    const double loadB = seconds(t);
    std::printf("load A %.2f s, load B %.2f s\n", loadA, loadB);

    QStringList aLabels, bLabels;
    for (const sheets::Value &v : a.front())
        aLabels << sheets::textForm(v);
    for (const sheets::Value &v : b.front())
        bLabels << sheets::textForm(v);
    twotable::LookupForm form;
    // The table's first entry is the label row, so the data rows number size - 1.
    form.aRows = static_cast<int>(a.size()) - 1;
    form.bRows = static_cast<int>(b.size()) - 1;
    form.keyLabel = QStringLiteral("编号");
    form.matchLabel = QStringLiteral("编号");
    // Here the return labels are joined by ■, where the command line takes 部门,金额.
    form.returnLabels = QStringLiteral("部门■金额");
    // From 1 to bRows covers the whole B range.
    form.from = 1;
    form.to = form.bRows;
    form.aCondition = kACondition;
    form.bCondition = kBCondition;
    // `checkLookup` resolves the labels against both label rows and yields the plan. `plan` below
    // is a reference into `check`, which must outlive it.
    const twotable::LookupCheck check =
        twotable::checkLookup(form, twotable::columnsByLabel(aLabels), twotable::columnsByLabel(bLabels));
    if (!check.ok()) {
        std::fprintf(stderr, "refused: %s\n", check.error.toUtf8().constData());
        return 1;
    }
    const twotable::LookupPlan &plan = check.plan;

    t.restart();
    // Each vector is indexed by table row; `scanMatches` reads `aHolds[i]` for i from 1.
    const std::vector<char> aHolds = twotable::conditionHolds(*plan.aCondition, 1, form.aRows, twotable::tableCellText(a));
    const double condA = seconds(t);
    t.restart();
    const std::vector<char> bHolds =
        twotable::conditionHolds(*plan.bCondition, plan.from, plan.to, twotable::tableCellText(b));
    const double condB = seconds(t);
    t.restart();
    // The condition results computed above are passed in, and the printed logic total is the sum
    // of the three timings.
    const twotable::LookupResult result = twotable::lookUp(a, b, plan, twotable::Duplicates::All, &aHolds, &bHolds);
    const double match = seconds(t);
    std::printf("logic: A condition %.3f s + B condition %.3f s + indexed match %.3f s = %.3f s\n"
                "       (%d result rows: found %d, not found %d, A condition failed %d, blocked by B condition %d)\n",
                condA, condB, match, condA + condB + match, static_cast<int>(result.lines.size()), result.found,
                result.notFound, result.aFailed, result.blocked);

    t.restart();
    const int scanned = scanMatches(a, b, plan, aHolds, bHolds, kScanRows);
    // The scan time over 2000 A rows is scaled by aRows / 2000; 0.8 s becomes 0.8 × 100,000 /
    // 2,000 = 40 s.
    const double scan = seconds(t) * form.aRows / kScanRows;
    std::printf("plain scan of the B range per A row: %.0f s (timed on %d A rows, %d found, extrapolated), "
                "%.0fx the indexed match\n",
                scan, kScanRows, scanned, scan / match);

    t.restart();
    // This writes to the same path as the command-line runs, replacing the workbook they made.
    twotable::writeLookup(out, a, b, plan, result, QStringLiteral("未找到"));
    // Rows are the result lines plus one header row; columns are A's columns plus the returned
    // ones.
    std::printf("write the result workbook (%d rows x %d columns): %.2f s\n", static_cast<int>(result.lines.size() + 1),
                static_cast<int>(plan.returnColumns.size() + a.front().size()), seconds(t));
    return 0;
}
