// pelmix-cli as batch scripts use it: output forms, exit statuses, messages.
#include "clirun.h"
#include "xlsxwriter.h"
#include "zipparts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace sheets;

namespace {

using Run = testcommon::CliRun<QByteArray>;

Run cli(const QStringList &args)
{
    return testcommon::runCli(args, 60000);
}

Value T(const char *s) { return Value(QString::fromUtf8(s)); }

} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void help();
    void commandHelp_data();
    void commandHelp();
    void rawMatchesTheReferenceDump();
    void rawOfOtherSheets();
    void load();
    void labels();
    void exitStatuses_data();
    void exitStatuses();
    void refusals_data();
    void refusals();

private:
    QString fixture();
    QTemporaryDir m_dir;
};

QString TestCli::fixture()
{
    const QString path = m_dir.filePath(QStringLiteral("fixture.xlsx"));
    if (!QFile::exists(path)) {
        writeXlsx(path, {{T("标题")},
                         {T("编号"), T("验证结果"), T("金额 (元)"), T("验证结果")},
                         {T("007"), T("ok"), Value(7.0), T("x")},
                         {T("110101199003074512"), T(""), Value(0.1 + 0.2), T("")}});
    }
    return path;
}

void TestCli::help()
{
    const Run r = cli({QStringLiteral("--help")});
    QCOMPARE(r.status, 0);
    for (const char *word : {"raw FILE", "load FILE", "labels FILE", "--label-row", "--variant", "--weishu",
                             "--drop-check-column", "--keep-check-column", "--sheet"})
        QVERIFY2(r.out.contains(word), word);
}

void TestCli::commandHelp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    const auto L = [](std::initializer_list<const char *> words) {
        QStringList out;
        for (const char *w : words)
            out << QString::fromUtf8(w);
        return out;
    };
    QTest::newRow("lookup") << L({"lookup", "--help"}) << L({"lookup (--a FILE", "--dups all|first|last"})
                            << L({"compare (", "merge --template", "raw FILE"});
    // eval's section has three usage lines; all belong to it.
    QTest::newRow("eval") << L({"eval", "x", "--help"}) << L({"eval EXPR", "eval -- EXPR", "eval --jsonl"})
                          << L({"load FILE", "lookup ("});
    // Two commands share a help file: only the asked one is printed.
    QTest::newRow("summary") << L({"summary", "--help"}) << L({"summary --folder DIR"})
                             << L({"extract --folder", "merge --template"});
    QTest::newRow("dupcheck") << L({"dupcheck", "--help"}) << L({"dupcheck FILE"}) << L({"compare (--a"});
    QTest::newRow("raw") << L({"raw", "--help"}) << L({"raw FILE"}) << L({"load FILE", "labels FILE"});
}

void TestCli::commandHelp()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    const Run r = cli(args);
    QCOMPARE(r.status, 0);
    for (const QString &word : present)
        QVERIFY2(r.out.contains(word.toUtf8()), qPrintable(word));
    for (const QString &word : absent)
        QVERIFY2(!r.out.contains(word.toUtf8()), qPrintable(word));
}

void TestCli::rawMatchesTheReferenceDump()
{
    const QString dir = QStringLiteral(PELMIX_CORPUS_DIR);
    QVERIFY2(QFile::exists(dir + QStringLiteral("/files")), "the workbook corpus is missing");
    for (const char *name : {"xls8_excelmac_rk_numbers.xls", "xlsx_excelmac_crlf.xlsx", "xls8_excel_dates_1904.xls"}) {
        const Run r = cli({QStringLiteral("raw"), dir + QStringLiteral("/files/") + QLatin1String(name)});
        QCOMPARE(r.status, 0);
        QFile f(dir + QStringLiteral("/oracle/") + QLatin1String(name) + QStringLiteral(".json"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QJsonObject want = QJsonDocument::fromJson(f.readAll()).object();
        want.remove(QStringLiteral("reader"));
        QJsonParseError error;
        const QJsonDocument got = QJsonDocument::fromJson(r.out, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        QCOMPARE(got.object(), want);
    }
}

void TestCli::rawOfOtherSheets()
{
    const QString dir = QStringLiteral(PELMIX_CORPUS_DIR "/files/");
    QVERIFY2(QFile::exists(dir), "the workbook corpus is missing");
    // A chart sheet as the first tab reads as an empty sheet; the data is on the second.
    const QString charts = dir + QStringLiteral("xlsx_excel_chartsheet_first_tab.xlsx");
    Run r = cli({QStringLiteral("raw"), charts});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QByteArray("{\"sheet\": \"Chart1\", \"rows\": []}\n"));
    r = cli({QStringLiteral("raw"), charts, QStringLiteral("--sheet"), QStringLiteral("2")});
    QCOMPARE(r.status, 0);
    QVERIFY(!QJsonDocument::fromJson(r.out).object().value(QStringLiteral("rows")).toArray().isEmpty());
    r = cli({QStringLiteral("raw"), charts, QStringLiteral("--sheet"), QStringLiteral("9")});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.startsWith(QStringLiteral("error: ")));
}

void TestCli::load()
{
    const QString path = fixture();
    Run r = cli({QStringLiteral("load"), path, QStringLiteral("--label-row"), QStringLiteral("2"),
                 QStringLiteral("--data-row"), QStringLiteral("3")});
    QCOMPARE(r.status, 0);
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral("{\"rows\": [\n"
                            "[[\"s\", \"编号\"], [\"s\", \"验证结果\"], [\"s\", \"金额元\"], [\"s\", \"验证结果2\"]],\n"
                            "[[\"i\", \"7\"], [\"s\", \"ok\"], [\"i\", \"7\"], [\"s\", \"x\"]],\n"
                            "[[\"s\", \"110101199003074512\"], [\"s\", \"\"], [\"f\", \"0.30000000000000004\"], [\"s\", \"\"]]\n"
                            "]}\n"));
    r = cli({QStringLiteral("load"), path, QStringLiteral("--label-row=2"), QStringLiteral("--data-row=3"),
             QStringLiteral("--variant"), QStringLiteral("merge"), QStringLiteral("--changshi"),
             QStringLiteral("--weishu"), QStringLiteral("2"), QStringLiteral("--drop-check-column")});
    QCOMPARE(r.status, 0);
    const QJsonArray rows = QJsonDocument::fromJson(r.out).object().value(QStringLiteral("rows")).toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].toArray().size(), 3); // the first 验证结果 column is gone
    QCOMPARE(rows[1].toArray()[0].toArray()[0].toString(), QStringLiteral("s")); // "007" is 3 characters, not < 2
    QCOMPARE(rows[1].toArray()[1].toArray()[0].toString(), QStringLiteral("f")); // 7.0 stays a double

    r = cli({QStringLiteral("load"), path, QStringLiteral("--label-row"), QStringLiteral("9"),
             QStringLiteral("--data-row"), QStringLiteral("10")});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QByteArray("{\"rows\": []}\n"));
}

void TestCli::labels()
{
    const QString path = fixture();
    Run r = cli({QStringLiteral("labels"), path, QStringLiteral("--label-row"), QStringLiteral("2")});
    QCOMPARE(r.status, 0);
    QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("{\"labels\": [\"编号\", \"金额元\"]}\n"));
    r = cli({QStringLiteral("labels"), path, QStringLiteral("--label-row"), QStringLiteral("2"),
             QStringLiteral("--keep-check-column")});
    QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("{\"labels\": [\"编号\", \"验证结果\", \"金额元\", \"验证结果2\"]}\n"));
    r = cli({QStringLiteral("labels"), path, QStringLiteral("--label-row"), QStringLiteral("5")});
    QCOMPARE(r.out, QByteArray("{\"labels\": []}\n"));
}

void TestCli::exitStatuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    const QString missing = QStringLiteral("/nonexistent/book.xlsx");
    QTest::newRow("no command") << QStringList{} << 1;
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << 1;
    QTest::newRow("unknown option") << QStringList{"raw", "x.xlsx", "--colour"} << 1;
    QTest::newRow("no file") << QStringList{"raw"} << 1;
    QTest::newRow("load without rows") << QStringList{"load", "x.xlsx"} << 1;
    QTest::newRow("label row 0") << QStringList{"load", "x.xlsx", "--label-row", "0", "--data-row", "2"} << 1;
    QTest::newRow("bad variant") << QStringList{"load", "x.xlsx", "--label-row", "1", "--data-row", "2", "--variant", "x"} << 1;
    QTest::newRow("missing file (raw)") << QStringList{"raw", missing} << 2;
    QTest::newRow("missing file (load)") << QStringList{"load", missing, "--label-row", "1", "--data-row", "2"} << 2;
    QTest::newRow("missing file (labels)") << QStringList{"labels", missing} << 2;
}

void TestCli::exitStatuses()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    const Run r = cli(args);
    QCOMPARE(r.status, status);
    if (status == 2) {
        QVERIFY2(r.err.startsWith(QStringLiteral("error: ")), qPrintable(r.err));
        QVERIFY(r.err.contains(QStringLiteral("文件不存在")));
        QVERIFY(r.out.isEmpty());
    }
    if (status == 1)
        QVERIFY(!r.err.isEmpty());
}

void TestCli::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString folder = m_dir.path();
    const QString grid = m_dir.filePath(QStringLiteral("whole-grid.xlsx"));
    QVERIFY(testcommon::writeWholeGridBook(grid));
    const QString tooLarge = grid + QStringLiteral("：表格超出可读取的大小");
    QTest::newRow("raw of a folder") << QStringList{"raw", folder} << folder + QStringLiteral("：是文件夹，不是表格文件");
    QTest::newRow("load of a folder") << QStringList{"load", folder, "--label-row", "1", "--data-row", "2"}
                                      << folder + QStringLiteral("：是文件夹，不是表格文件");
    // One value at XFD1048576 pads to 17 billion cells: raw refuses it as load does.
    QTest::newRow("raw of a sheet padded to the whole grid") << QStringList{"raw", grid} << tooLarge;
    QTest::newRow("load of a sheet padded to the whole grid")
        << QStringList{"load", grid, "--label-row", "1", "--data-row", "2"} << tooLarge;
}

void TestCli::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run r = cli(args);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err, QStringLiteral("error: ") + message + QLatin1Char('\n'));
    QVERIFY(r.out.isEmpty());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
