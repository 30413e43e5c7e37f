// Damaged copies of real workbooks: bytes flipped, runs overwritten, files cut
// short, with a fixed seed. Each copy must give a sheet or a clear ReadError
// and (in the sanitizer build) never touch memory it does not own. A copy that
// makes a reader loop is caught by the test's CTest timeout; how long the
// copies take is measured by bench_mutation.
#include "damage.h"
#include "workbook.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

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
    for (const char *f : testcommon::damageSources())
        QTest::newRow(f) << QString::fromLatin1(f);
}

void TestMutation::damagedCopies()
{
    QFETCH(QString, file);
    QFile source(QStringLiteral(PELMIX_CORPUS_DIR "/files/") + file);
    QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(QStringLiteral("the workbook corpus is missing: ") + source.fileName()));
    const QByteArray original = source.readAll();
    QVERIFY(original.size() > 520);

    QTemporaryDir dir;
    testcommon::DamagedCopies copies(file, original);
    int tables = 0, refusals = 0;
    for (int variant = 0; variant < testcommon::DamagedCopies::kCount; ++variant) {
        const QString path = dir.filePath(QStringLiteral("v%1.bin").arg(variant));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(copies.copy(variant));
        out.close();

        try {
            const Sheet sheet = readSheet(path, 0);
            QVERIFY(sheet.rowCount() <= kMaxRows && sheet.columnCount() <= kMaxColumns);
            ++tables;
        } catch (const ReadError &e) {
            QVERIFY2(!e.reason().isEmpty(), "a refusal names its reason");
            ++refusals;
        }
    }
    qInfo("%s: %d read, %d refused", qPrintable(file), tables, refusals);
}

QTEST_APPLESS_MAIN(TestMutation)
#include "tst_mutation.moc"
