// Every workbook of the corpus and every input saved under fuzz/ (the seeds
// and the crashers a fuzzing run found) through the entry function of its
// fuzz target. Nothing is compared: in the sanitizer build a fault shows as a
// report, elsewhere as a crash, and each input must simply come back.
#include "entries.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace {

using Entry = void (*)(const std::uint8_t *, std::size_t);

struct Target
{
    const char *name;
    Entry entry;
};

const Target kTargets[] = {
    {"xlsx", fuzz::xlsxParts},
    {"xls", fuzz::workbookBytes},
    {"condition", fuzz::condition},
    {"xmlscan", fuzz::xmlScan},
};

} // namespace

Q_DECLARE_METATYPE(Entry)

class TestFuzzReplay : public QObject
{
    Q_OBJECT

private slots:
    void replays_data();
    void replays();
};

void TestFuzzReplay::replays_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Entry>("entry");

    const QDir corpus(QStringLiteral(PELMIX_CORPUS_DIR "/files"));
    const QStringList books = corpus.entryList(QDir::Files, QDir::Name);
    QVERIFY2(!books.isEmpty(), qPrintable(corpus.path() + QStringLiteral(" holds no workbooks")));
    for (const QString &name : books)
        QTest::newRow(qPrintable(QStringLiteral("corpus/") + name)) << corpus.filePath(name) << Entry(fuzz::workbookBytes);

    int saved = 0;
    for (const Target &target : kTargets) {
        for (const char *kind : {"seeds", "crashers"}) {
            const QDir dir(QStringLiteral(PELMIX_FUZZ_DIR "/%1/%2").arg(QLatin1String(kind), QLatin1String(target.name)));
            for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
                QTest::newRow(qPrintable(QStringLiteral("%1/%2/%3").arg(QLatin1String(kind), QLatin1String(target.name), name)))
                    << dir.filePath(name) << target.entry;
                ++saved;
            }
        }
    }
    QVERIFY2(saved > 0, "no seeds under fuzz/");
}

void TestFuzzReplay::replays()
{
    QFETCH(QString, path);
    QFETCH(Entry, entry);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    entry(reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
}

QTEST_APPLESS_MAIN(TestFuzzReplay)
#include "tst_fuzzreplay.moc"
