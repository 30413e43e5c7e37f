// Damaged copies of real workbooks: bytes flipped, runs overwritten, files cut
// short, with a fixed seed. Each copy must give a sheet or a clear ReadError,
// promptly, and (in the sanitizer build) without touching memory it does not own.
#include "workbook.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <random>

using namespace sheets;

class TestMutation : public QObject
{
    Q_OBJECT

private slots:
    void damagedCopies_data();
    void damagedCopies();
};

void TestMutation::damagedCopies_data()
{
    QTest::addColumn<QString>("file");
    const char *files[] = {
        "xlsx_excelmac_rich_text.xlsx",        // shared strings with runs
        "xlsx_no_row_numbers.xlsx",            // cells without references
        "xls8_excel_sst_continue.xls",         // SST across CONTINUE
        "xls8_excelmac_error_types.xls",       // formulas, booleans, errors, dates
        "xls5_excel_cp1251_russian.xls",       // BIFF5 with a code page
        "xls2_excel_biff2_crlf.xls",           // bare BIFF2
        "xls3_excel_biff3_worksheet.xls",      // bare BIFF3
        "et_wps_write.et",
    };
    for (const char *f : files)
        QTest::newRow(f) << QString::fromLatin1(f);
}

void TestMutation::damagedCopies()
{
    QFETCH(QString, file);
    QFile source(QStringLiteral(PELMIX_CORPUS_DIR "/files/") + file);
    if (!source.open(QIODevice::ReadOnly))
        QSKIP("the workbook corpus is not beside the project");
    const QByteArray original = source.readAll();
    QVERIFY(original.size() > 64);

    QTemporaryDir dir;
    std::mt19937 random(20261217u + static_cast<unsigned>(qHash(file)));
    const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int tables = 0, refusals = 0;
    for (int variant = 0; variant < 40; ++variant) {
        QByteArray bytes = original;
        switch (variant % 4) {
        case 0: // a few bytes flipped anywhere
            for (int k = 1 + below(8); k > 0; --k)
                bytes[below(bytes.size())] = static_cast<char>(random());
            break;
        case 1: // a run overwritten with 0xFF (huge lengths and counts)
            bytes.replace(below(bytes.size()), 1 + below(16), QByteArray(16, '\xff'));
            bytes.truncate(original.size());
            break;
        case 2: // cut short
            bytes.truncate(8 + below(bytes.size() - 8));
            break;
        default: // bytes flipped after the first 512, where the records and parts are
            for (int k = 1 + below(4); k > 0; --k) {
                const int at = 512 + below(bytes.size() - 512);
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
            }
            break;
        }
        const QString path = dir.filePath(QStringLiteral("v%1.bin").arg(variant));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        out.close();

        QElapsedTimer timer;
        timer.start();
        try {
            const Sheet sheet = readSheet(path, 0);
            QVERIFY(sheet.rowCount() <= kMaxRows && sheet.columnCount() <= kMaxColumns);
            ++tables;
        } catch (const ReadError &e) {
            QVERIFY2(!e.reason().isEmpty(), "a refusal names its reason");
            ++refusals;
        }
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QStringLiteral("variant %1 took %2 ms").arg(variant).arg(timer.elapsed())));
    }
    qInfo("%s: %d read, %d refused", qPrintable(file), tables, refusals);
}

QTEST_APPLESS_MAIN(TestMutation)
#include "tst_mutation.moc"
