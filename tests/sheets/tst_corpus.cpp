// Every real-world workbook of the corpus read cell for cell against the dump
// of its first sheet made by reference readers; every broken file refused
// with its specific reason.
#include "workbook.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cstring>

using namespace sheets;

class TestCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsLikeTheOracle_data();
    void readsLikeTheOracle();
    void refusesBrokenFiles_data();
    void refusesBrokenFiles();

private:
    QDir m_files;
};

void TestCorpus::initTestCase()
{
    m_files = QDir(QStringLiteral(PELMIX_CORPUS_DIR "/files"));
    if (!m_files.exists())
        QSKIP("the workbook corpus is not beside the project (../shared/corpus)");
}

void TestCorpus::readsLikeTheOracle_data()
{
    QTest::addColumn<QString>("file");
    const QDir oracle(QStringLiteral(PELMIX_CORPUS_DIR "/oracle"));
    for (const QString &name : oracle.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString file = name.chopped(5);
        QTest::newRow(file.toUtf8().constData()) << file;
    }
}

static QString describe(const QJsonValue &v)
{
    if (v.isDouble())
        return QStringLiteral("number %1").arg(v.toDouble(), 0, 'g', 17);
    return QStringLiteral("text \"%1\"").arg(v.toString());
}

static QString describe(const RawCell &c)
{
    if (c.isNumber())
        return QStringLiteral("number %1").arg(c.number, 0, 'g', 17);
    return QStringLiteral("text \"%1\"").arg(c.text);
}

void TestCorpus::readsLikeTheOracle()
{
    QFETCH(QString, file);
    QFile json(QStringLiteral(PELMIX_CORPUS_DIR "/oracle/") + file + QStringLiteral(".json"));
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject expected = QJsonDocument::fromJson(json.readAll()).object();
    const QJsonArray rows = expected.value(QStringLiteral("rows")).toArray();

    Sheet sheet;
    try {
        sheet = readSheet(m_files.filePath(file), 0);
    } catch (const ReadError &e) {
        QFAIL(qPrintable(QStringLiteral("not read: ") + e.message()));
    }
    QCOMPARE(sheet.name, expected.value(QStringLiteral("sheet")).toString());
    QCOMPARE(sheet.rowCount(), rows.size());
    const int width = rows.isEmpty() ? 0 : rows.first().toArray().size();
    QCOMPARE(sheet.columnCount(), width);

    for (int r = 0; r < rows.size(); ++r) {
        const QJsonArray row = rows[r].toArray();
        for (int c = 0; c < row.size(); ++c) {
            const QJsonValue want = row[c];
            const RawCell &got = sheet.cell(r, c);
            bool same;
            if (want.isDouble()) {
                const double d = want.toDouble();
                same = got.isNumber() && std::memcmp(&d, &got.number, sizeof d) == 0;
            } else {
                same = !got.isNumber() && got.text == want.toString();
            }
            if (!same) {
                QFAIL(qPrintable(QStringLiteral("row %1 column %2: expected %3, read %4")
                                     .arg(r + 1).arg(c + 1).arg(describe(want), describe(got))));
            }
        }
    }
}

void TestCorpus::refusesBrokenFiles_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reasonStart"); // empty: any clear reason

    const QString damaged = reason::damaged(QString()).section(QStringLiteral("（"), 0, 0);
    QTest::newRow("text saved as .xls") << "bad_xls_text_not_ole.xls" << reason::notWorkbook();
    QTest::newRow("truncated OLE") << "bad_xls_truncated_ole.xls" << damaged;
    QTest::newRow("corrupt OLE directory") << "bad_xls_broken_cfb_directory.xls" << QString();
    QTest::newRow("RC4 encrypted .xls") << "bad_xls_encrypted_rc4_cryptoapi.xls" << reason::encrypted();
    QTest::newRow(".xlsb") << "bad_xlsb_binary_workbook.xlsb" << reason::xlsb();
    QTest::newRow("0 bytes") << "bad_xlsx_empty_file.xlsx" << reason::emptyFile();
    QTest::newRow("HTML renamed .xlsx") << "bad_xlsx_really_html.xlsx" << reason::notWorkbook();
    QTest::newRow("zip without central directory") << "bad_xlsx_truncated_no_central_dir.xlsx" << damaged;
    QTest::newRow("XML entity bomb") << "bad_xlsx_xml_entity_bomb.xlsx" << damaged;
    QTest::newRow("missing file") << "no_such_file.xlsx" << reason::missing();
}

void TestCorpus::refusesBrokenFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, reasonStart);
    const QString path = m_files.filePath(file);
    try {
        const Sheet sheet = readSheet(path, 0);
        QFAIL(qPrintable(QStringLiteral("read %1 rows instead of refusing").arg(sheet.rowCount())));
    } catch (const ReadError &e) {
        QCOMPARE(e.path(), path);
        QVERIFY2(!e.reason().isEmpty(), "a reason is given");
        if (!reasonStart.isEmpty())
            QVERIFY2(e.reason().startsWith(reasonStart), qPrintable(e.reason()));
    }
}

QTEST_APPLESS_MAIN(TestCorpus)
#include "tst_corpus.moc"
