// The windows against pelmix-cli on the same inputs: a 200,000-row x
// 20-column workbook loaded as table A of the two-table window; a folder of
// 2,000 workbooks checked and merged in the merge window; the same folder
// extracted in the cell window with one filter condition and exported. The
// windows run offscreen, shown, with scripted answers; each job is timed from
// the first click to its last message, the window painted after it. Prints
// each time (the better of two runs), the memory a loaded table takes in the
// window against the table alone, and last the ratios window/cli. Given
// job names (load, merge, extract), runs only those, e.g. under a profiler.
#include "cells/winduobiao.h"
#include "common/promptsstub.h"
#include "merge/winxlshebing.h"
#include "twotable/tables.h"
#include "twotable/win2biaofind.h"
#include "xlsxwriter.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Inputs: one 200,000 x 20 workbook for the load job, and a folder of 2,000 books of 30 data rows
// x 10 columns for the merge and extract jobs.
constexpr int kRows = 200000;
constexpr int kColumns = 20;
constexpr int kBooks = 2000;
constexpr int kBookRows = 30;
constexpr int kBookColumns = 10;

sheets::Value bigCell(size_t r, int c)
{
    // Columns cycle in fours: a whole row number, an amount, one of 97 department texts, and a
    // text unique to the cell. For example, r 5, c 1 gives 1000 + 196 / 4 = 1049.0.
    switch (c % 4) {
    case 0:
        return sheets::Value(static_cast<long long>(r));
    case 1:
        return sheets::Value(1000.0 + static_cast<double>((r * 37 + static_cast<size_t>(c) * 11) % 90000) / 4);
    case 2:
        return sheets::Value(QStringLiteral("部门%1").arg((r + static_cast<size_t>(c)) % 97));
    default:
        return sheets::Value(QStringLiteral("N%1-%2").arg(r).arg(c));
    }
}

void generateBig(const QString &path)
{
    sheets::writeXlsx(path, kRows + 1, [](size_t i, sheets::Row &out) {
        out.clear();
        for (int c = 0; c < kColumns; ++c)
            out.push_back(i == 0 ? sheets::Value(QStringLiteral("标签%1").arg(c + 1)) : bigCell(i - 1, c));
    });
}

// Book b goes to part(b % 4) under a 4-digit name, so book 5 becomes part1/book0005.xlsx. Columns
// 0, 3, 6 and 9 hold text and the rest hold numbers 0..999, so column B is numeric for the x>900
// condition.
void generateFolder(const QString &folder)
{
    for (int b = 0; b < kBooks; ++b) {
        const QString sub = QStringLiteral("%1/part%2").arg(folder).arg(b % 4);
        QDir().mkpath(sub);
        sheets::writeXlsx(QStringLiteral("%1/book%2.xlsx").arg(sub).arg(b, 4, 10, QLatin1Char('0')), kBookRows + 1,
                          [b](size_t i, sheets::Row &out) {
                              out.clear();
                              for (int c = 0; c < kBookColumns; ++c) {
                                  if (i == 0)
                                      out.emplace_back(QStringLiteral("列%1").arg(c + 1));
                                  else if (c % 3 == 0)
                                      out.emplace_back(QStringLiteral("单位%1-%2").arg(b).arg(i));
                                  else
                                      out.emplace_back(static_cast<double>((b * 131 + static_cast<int>(i) * 17 + c) % 1000));
                              }
                          });
    }
}

/// Seconds since `timer` started, which starts it again.
double seconds(QElapsedTimer &timer)
{
    const double s = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    timer.restart();
    return s;
}

/// Wall time of `job` in seconds, the better of two runs.
double best(const std::function<void()> &job)
{
    // Starting at 1e30 makes the first run set t; each run builds a fresh window inside `job`.
    double t = 1e30;
    for (int run = 0; run < 2; ++run) {
        QElapsedTimer timer;
        timer.start();
        job();
        t = std::min(t, static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
    return t;
}

void cli(const QStringList &args)
{
    QProcess p;
    // Output is discarded, and a failure is only printed, so a failed run still counts as a time.
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral(PELMIX_CLI), args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::printf("pelmix-cli %s failed: %s\n", qUtf8Printable(args.join(QLatin1Char(' '))),
                    p.readAllStandardError().constData());
}

/// Bytes the allocator has handed out and not taken back, all threads.
double heapMB()
{
    const struct mallinfo2 m = mallinfo2();
    // glibc's figures: in-use ordinary blocks plus mmapped blocks. Callers take differences before
    // and after a step.
    return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

void settle()
{
    // Handles the events pending at this moment once, without waiting, so queued work and painting
    // finish before the timer is read.
    QCoreApplication::processEvents();
}

template <typename T>
T *child(QWidget &w, const char *name)
{
    // Finds the widget by its objectName; callers dereference the result at once, so the name must
    // exist in the window.
    return w.findChild<T *>(QLatin1String(name));
}

struct Times
{
    double window = 0;
    double cli = 0;
};

Times loadJob(const QString &big, toolscommon::PromptsStub &stub)
{
    Times t;
    t.cli = best([&] {
        cli({QStringLiteral("load"), big, QStringLiteral("--label-row"), QStringLiteral("1"),
             QStringLiteral("--data-row"), QStringLiteral("2")});
    });
    double windowMB = 0;
    t.window = best([&] {
        twotable::Win2biaoFind w(stub);
        w.show();
        settle();
        // Clears answers and counts left from the previous run, then sets label row 1 and data row
        // 2 as in the cli call and queues the confirmation and file choice before the click.
        stub.reset();
        child<QSpinBox>(w, "spinBoxAbN1")->setValue(1);
        child<QSpinBox>(w, "spinBoxAbN2")->setValue(2);
        stub.answer(true);
        stub.choose(big);
        const double before = heapMB();
        w.btDaoruAbiao_Click();
        settle();
        // The window is destroyed at the end of the lambda, and windowMB keeps the figure of the
        // second run.
        windowMB = heapMB() - before;
        if (w.lstAbiao.size() != static_cast<size_t>(kRows) + 1)
            std::printf("window load failed\n");
    });
    double tableMB = 0;
    {
        const double before = heapMB();
        QString refusal;
        const std::optional<sheets::Table> table = twotable::loadWorkbookTable(big, 1, 2, refusal);
        tableMB = heapMB() - before;
    }
    std::printf("load %dx%d as A: window %.2f s, cli %.2f s\n", kRows, kColumns, t.window, t.cli);
    std::printf("memory of the loaded table: alone %.1f MB, in the window %.1f MB (%.2fx)\n", tableMB, windowMB,
                windowMB / tableMB);
    return t;
}

Times mergeJob(const QString &folder, const QString &sample, const QString &out, toolscommon::PromptsStub &stub)
{
    Times t;
    t.cli = best([&] {
        cli({QStringLiteral("merge"), QStringLiteral("--template"), sample, QStringLiteral("--label-row"),
             QStringLiteral("1"), QStringLiteral("--data-row"), QStringLiteral("2"), QStringLiteral("--folder"), folder,
             QStringLiteral("--out"), out});
    });
    t.window = best([&] {
        merge::WinXlsHebing w(stub);
        w.show();
        settle();
        // Order matters: the template is picked, added and selected before the folder is chosen,
        // and choosing the folder runs the check that is timed as its own phase.
        stub.reset();
        child<QSpinBox>(w, "spinBoxHB1")->setValue(1);
        child<QSpinBox>(w, "spinBoxHB2")->setValue(2);
        stub.answer(true);
        stub.choose(sample);
        w.btBrowsHBmb_Click();
        stub.answer(true);
        w.btAddHBmb_Click();
        w.selHBBt_click(0);
        QElapsedTimer phase;
        phase.start();
        stub.choose(folder);
        w.btBrowsHBDir_Click();
        settle();
        const double check = seconds(phase);
        stub.answer(true);
        stub.choose(out);
        w.btStartHeBing_Click();
        settle();
        // Printed once per run, so twice per job.
        std::printf("  window: folder check %.2f s, merge %.2f s\n", check, seconds(phase));
        // Counts prompts that arrived with no scripted answer, which would have skewed the timing.
        if (stub.unscripted != 0)
            std::printf("merge window: unexpected prompt\n");
    });
    std::printf("merge %d workbooks: window %.2f s, cli %.2f s\n", kBooks, t.window, t.cli);
    return t;
}

Times extractJob(const QString &folder, const QString &out, toolscommon::PromptsStub &stub)
{
    const QString cells = QStringLiteral("A2,B3");
    Times t;
    t.cli = best([&] {
        cli({QStringLiteral("extract"), QStringLiteral("--folder"), folder, QStringLiteral("--cells"), cells,
             QStringLiteral("--cond"), QStringLiteral("B:x>900:by=value"), QStringLiteral("--out"), out});
    });
    t.window = best([&] {
        cells::WinDuobiao w(stub);
        w.show();
        settle();
        stub.reset();
        QElapsedTimer phase;
        phase.start();
        stub.choose(folder);
        w.btBrowsHBDir_Click();
        const double scan = seconds(phase);
        // These settings mirror the cli's --cells A2,B3 and --cond B:x>900:by=value.
        child<QLineEdit>(w, "txtShuzu")->setText(cells);
        child<QCheckBox>(w, "cbTiaojian11")->setChecked(true);
        child<QLineEdit>(w, "txtSXname11")->setText(QStringLiteral("B"));
        child<QRadioButton>(w, "rbAnShuzhi11")->setChecked(true);
        child<QLineEdit>(w, "txtBiaodashi11")->setText(QStringLiteral("x>900"));
        w.btStartHeBing_Click();
        settle();
        const double run = seconds(phase);
        // The export writes to the same out.xlsx the merge job used, overwriting it.
        stub.choose(out);
        w.btDaochuXls_Click();
        settle();
        std::printf("  window: folder scan %.2f s, extraction %.2f s, export %.2f s\n", scan, run, seconds(phase));
        if (stub.unscripted != 0)
            std::printf("cell window: unexpected prompt\n");
    });
    std::printf("extract %d workbooks, one condition: window %.2f s, cli %.2f s\n", kBooks, t.window, t.cli);
    return t;
}

double ratio(const Times &t)
{
    // A job that was not run keeps cli at 0, so it prints 0.00x instead of dividing by zero.
    return t.cli > 0 ? t.window / t.cli : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is built; an explicit platform from the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Any arguments are job names; names other than load, merge and extract match nothing.
    QStringList jobs = app.arguments().mid(1);
    if (jobs.isEmpty())
        jobs = QStringList{QStringLiteral("load"), QStringLiteral("merge"), QStringLiteral("extract")};
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.xlsx"));
    const QString folder = dir.filePath(QStringLiteral("books"));
    const QString out = dir.filePath(QStringLiteral("out.xlsx"));
    std::printf("generating the inputs...\n");
    std::fflush(stdout);
    if (jobs.contains(QStringLiteral("load")))
        generateBig(big);
    // The folder is generated even when only load runs.
    generateFolder(folder);

    toolscommon::PromptsStub stub;
    Times load;
    Times merge;
    Times extract;
    if (jobs.contains(QStringLiteral("load")))
        load = loadJob(big, stub);
    // Flushed so each job's lines appear at once when stdout is a pipe.
    std::fflush(stdout);
    if (jobs.contains(QStringLiteral("merge")))
        merge = mergeJob(folder, folder + QStringLiteral("/part0/book0000.xlsx"), out, stub);
    std::fflush(stdout);
    if (jobs.contains(QStringLiteral("extract")))
        extract = extractJob(folder, out, stub);
    std::printf("windows/cli: load %.2fx, merge %.2fx, extract %.2fx\n", ratio(load), ratio(merge), ratio(extract));
    return 0;
}
