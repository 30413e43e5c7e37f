// pelmix-cli compare and dupcheck: the window's comparison run in batch, its
// refusals as errors that leave the output folder untouched.
#include "clirun.h"
#include "workbook.h"
#include "xlsxwriter.h"

#include <QDir>
#include <QFile>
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

// The first column of a written workbook, header included.
QStringList firstColumn(const QString &path)
{
    const Sheet sheet = readSheet(path);
    QStringList out;
    for (int r = 0; r < sheet.rowCount(); ++r)
        out << textForm(sheet.cell(r, 0).value());
    return out;
}

} // namespace

class TestCliCompare : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void compareWithDefaultRows();
    void compareNumberList();
    void refusals_data();
    void refusals();
    void usage_data();
    void usage();
    void dupcheck_data();
    void dupcheck();

private:
    QTemporaryDir m_dir;
    QString m_a;     ///< labels on row 1, data from row 2 (the A defaults)
    QString m_b;     ///< labels on row 4, data from row 6 (the B defaults)
    QString m_empty; ///< labels only
};

void TestCliCompare::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_a = m_dir.filePath(QStringLiteral("a.xlsx"));
    writeXlsx(m_a, {{T("姓名"), T("年龄"), T("金额")},
                    {T("张三"), Value(30), Value(12.5)},
                    {T("李四"), Value(40), Value(1)},
                    {T("张三"), T("30"), Value(7)},
                    {T("王五"), T(""), Value(2)}});
    m_b = m_dir.filePath(QStringLiteral("b.xlsx"));
    writeXlsx(m_b, {{T("名单")},
                    {T("")},
                    {T("二〇二六年")},
                    {T("名字"), T("岁数")},
                    {T("小计"), T("")},
                    {T("张三"), Value(30.0)},
                    {T("赵六"), Value(50)},
                    {T("张三"), Value(30)},
                    {T("王五"), T("")}});
    m_empty = m_dir.filePath(QStringLiteral("empty.xlsx"));
    writeXlsx(m_empty, {{T("姓名"), T("年龄")}});
    QFile junk(m_dir.filePath(QStringLiteral("junk.xlsx")));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("no workbook, only text");
}

void TestCliCompare::compareWithDefaultRows()
{
    QTemporaryDir out;
    const Run r = cli({"compare", "--a", m_a, "--b", m_b, "--a-labels", "姓名,年龄", "--b-labels", "名字,岁数",
                       "--out", out.path()});
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    // A 张三 (rows 1, 3) and 王五 (an empty age at the end of the key) match B rows 1 and 4.
    QCOMPARE(r.out, QByteArray("{\"same\": 3, \"a_diff\": 1, \"b_diff\": 2}\n"));
    QCOMPARE(firstColumn(out.filePath("A表相同.xlsx")), (QStringList{"姓名", "张三", "张三", "王五"}));
    QCOMPARE(firstColumn(out.filePath("A表不同.xlsx")), (QStringList{"姓名", "李四"}));
    QCOMPARE(firstColumn(out.filePath("B表相同.xlsx")), (QStringList{"名字", "张三", "王五"}));
    QCOMPARE(firstColumn(out.filePath("B表不同.xlsx")), (QStringList{"名字", "赵六", "张三"}));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

void TestCliCompare::compareNumberList()
{
    QTemporaryDir out;
    // Typed pieces are texts: "30" matches the whole number 30, "30.0" does not.
    const Run r = cli({"compare", "--a-list", "30.0,30, 50,50", "--b", m_b, "--a-labels", "数组", "--b-labels", "岁数",
                       "--out", out.path()});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.out, QByteArray("{\"same\": 2, \"a_diff\": 2, \"b_diff\": 2}\n"));
    const Sheet same = readSheet(out.filePath("A表相同.xlsx"));
    QCOMPARE(same.rowCount(), 3);
    QVERIFY(!same.cell(1, 0).isNumber()); // written as the text it was typed as
    QCOMPARE(same.cell(1, 0).text, QStringLiteral("30"));
}

void TestCliCompare::refusals_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");

    const QStringList a = {"--a", m_a}, b = {"--b", m_b};
    auto with = [](QStringList base, const QStringList &more) { return base << more; };
    QTest::newRow("A without data rows") << with({"--a", m_empty}, b + QStringList{"--a-labels", "姓名", "--b-labels", "名字"})
                                         << "没有加载A表！";
    QTest::newRow("B label row below the sheet")
        << with(a, {"--b", m_b, "--b-label-row", "40", "--a-labels", "姓名", "--b-labels", "名字"})
        << "标签行超出工作表的数据范围。";
    QTest::newRow("empty number list") << with({"--a-list", " ,, "}, b + QStringList{"--a-labels", "数组", "--b-labels", "名字"})
                                       << "数组不能为空。";
    QTest::newRow("no A labels") << with(a, b + QStringList{"--a-labels", "", "--b-labels", "名字"}) << "请设置A表比较标签。";
    QTest::newRow("no B labels") << with(a, b + QStringList{"--a-labels", "姓名"}) << "请设置B表比较标签。";
    QTest::newRow("label A lacks") << with(a, b + QStringList{"--a-labels", "名字", "--b-labels", "名字"})
                                   << "A表中没有标签[名字]。";
    QTest::newRow("label repeated") << with(a, b + QStringList{"--a-labels", "姓名,年龄", "--b-labels", "名字,名字"})
                                    << "该标签已添加，不能重复添加。";
    QTest::newRow("label holding the separator")
        << with(a, b + QStringList{"--a-labels", "姓名■年龄", "--b-labels", "名字,岁数"})
        << "标签[姓名■年龄]含有分隔符“■”，与多个标签无法区分，不能用作比较标签。";
    QTest::newRow("label counts differ") << with(a, b + QStringList{"--a-labels", "姓名,年龄", "--b-labels", "名字"})
                                         << "A表与B表的比较标签个数不同。";
    QTest::newRow("nothing the same") << with(a, b + QStringList{"--a-labels", "金额", "--b-labels", "名字"})
                                      << "A、B表没有相同的，无需输出。";
    QTest::newRow("missing A file") << with({"--a", m_dir.filePath("none.xlsx")}, b + QStringList{"--a-labels", "姓名", "--b-labels", "名字"})
                                    << "无法读取文件 " + m_dir.filePath("none.xlsx") + "：文件不存在";
    // A and B load at the same time; the refusal is the one of loading A, then B.
    const QString junk = m_dir.filePath("junk.xlsx"), none = m_dir.filePath("none.xlsx");
    const QStringList labels = {"--a-labels", "姓名", "--b-labels", "名字"};
    const QString notWorkbook = "：不是可读取的表格文件（.xls、.xlsx、.et）";
    QTest::newRow("A and B unreadable") << with({"--a", none, "--b", junk}, labels)
                                        << "无法读取文件 " + none + "：文件不存在";
    QTest::newRow("A and B unreadable, the other way") << with({"--a", junk, "--b", none}, labels)
                                                       << "无法读取文件 " + junk + notWorkbook;
    QTest::newRow("B unreadable while A loads") << with(a, QStringList{"--b", junk} + labels)
                                                << "无法读取文件 " + junk + notWorkbook;
    QTest::newRow("A without data rows, B unreadable") << with({"--a", m_empty, "--b", junk}, labels)
                                                       << "无法读取文件 " + junk + notWorkbook;
    QTest::newRow("empty number list, B unreadable") << with({"--a-list", " ,, ", "--b", none}, labels)
                                                     << "数组不能为空。";
}

void TestCliCompare::refusals()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir out;
    const Run r = cli(QStringList{"compare"} << args << QStringList{"--out", out.path()});
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err, "error: " + message + "\n");
    QVERIFY(r.out.isEmpty());
    QVERIFY(QDir(out.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void TestCliCompare::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("both --a and --a-list") << QStringList{"compare", "--a", "x", "--a-list", "1", "--b", "y", "--out", "d"};
    QTest::newRow("neither --a nor --a-list") << QStringList{"compare", "--b", "y", "--out", "d"};
    QTest::newRow("no --out") << QStringList{"compare", "--a", "x", "--b", "y"};
    QTest::newRow("row 0") << QStringList{"compare", "--a", "x", "--b", "y", "--out", "d", "--b-data-row", "0"};
    QTest::newRow("dupcheck without file") << QStringList{"dupcheck", "--labels", "a"};
    QTest::newRow("dupcheck table C") << QStringList{"dupcheck", "x", "--labels", "a", "--table", "C"};
}

void TestCliCompare::usage()
{
    QFETCH(QStringList, args);
    const Run r = cli(args);
    QCOMPARE(r.status, 1);
    QVERIFY(!r.err.isEmpty());
}

void TestCliCompare::dupcheck_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("groups"); ///< compact JSON of the groups
    QTest::addColumn<QString>("report");

    const QString headA = "A表中的重复项（行号仅指本页面内存表中的行号。）:<br/>";
    const QString headB = "B表中的重复项（行号仅指本页面内存表中的行号。）:<br/>";
    QTest::newRow("A, text 30 and number 30 agree")
        << QStringList{m_a, "--labels", "姓名,年龄"} << "[{\"key\":\"张三■30\",\"rows\":[1,3]}]"
        << headA + "[张三■30]重复，行号[[1, 3]]。<br/>";
    QTest::newRow("A, no repeat") << QStringList{m_a, "--labels", "金额"} << "[]" << headA + "A表比较标签值无重复。<br/>";
    QTest::newRow("B with its default rows") << QStringList{m_b, "--table", "B", "--labels", "名字"}
                                             << "[{\"key\":\"张三\",\"rows\":[1,3]}]"
                                             << headB + "B表中的[张三]重复，行号[[1, 3]]。<br/>";
    QTest::newRow("rows given") << QStringList{m_b, "--label-row", "4", "--data-row", "5", "--labels", "岁数"}
                                << "[{\"key\":\"\",\"rows\":[1,5]},{\"key\":\"30\",\"rows\":[2,4]}]"
                                << headA + "[]重复，行号[[1, 5]]。<br/>[30]重复，行号[[2, 4]]。<br/>";
}

void TestCliCompare::dupcheck()
{
    QFETCH(QStringList, args);
    QFETCH(QString, groups);
    QFETCH(QString, report);
    const Run r = cli(QStringList{"dupcheck"} << args);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(QString::fromUtf8(QJsonDocument(o.value("groups").toArray()).toJson(QJsonDocument::Compact)), groups);
    QCOMPARE(o.value("report").toString(), report);
    QCOMPARE(o.size(), 2);
}

QTEST_GUILESS_MAIN(TestCliCompare)
#include "tst_cli_compare.moc"
