// Reading damaged copies of corpus workbooks (the copies tst_mutation reads):
// per workbook, the total and the slowest copy, in wall and processor time.
// A copy far slower than the others points at a reader that works through a
// damaged length or count instead of refusing it. Prints the figures; asserts
// nothing.
#include "damage.h"
#include "workbook.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

int main()
{
    QTemporaryDir dir;
    std::printf("%-34s %6s %6s %10s %12s %12s\n", "workbook", "read", "refused", "total ms", "slowest ms",
                "slowest cpu");
    for (const char *name : testcommon::damageSources()) {
        QFile source(QStringLiteral(PELMIX_CORPUS_DIR "/files/") + QLatin1String(name));
        if (!source.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "missing: %s\n", qPrintable(source.fileName()));
            return 1;
        }
        testcommon::DamagedCopies copies(QString::fromLatin1(name), source.readAll());
        int tables = 0, refusals = 0;
        double total = 0, slowest = 0, slowestCpu = 0;
        for (int variant = 0; variant < testcommon::DamagedCopies::kCount; ++variant) {
            const QString path = dir.filePath(QStringLiteral("v%1.bin").arg(variant));
            QFile out(path);
            if (!out.open(QIODevice::WriteOnly))
                return 1;
            out.write(copies.copy(variant));
            out.close();

            QElapsedTimer wall;
            const std::clock_t cpu = std::clock();
            wall.start();
            try {
                sheets::readSheet(path, 0);
                ++tables;
            } catch (const sheets::ReadError &) {
                ++refusals;
            }
            const double ms = static_cast<double>(wall.nsecsElapsed()) / 1e6;
            total += ms;
            if (ms > slowest) {
                slowest = ms;
                slowestCpu = 1000.0 * static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC;
            }
        }
        std::printf("%-34s %6d %6d %10.1f %12.2f %12.2f\n", name, tables, refusals, total, slowest, slowestCpu);
    }
    return 0;
}
