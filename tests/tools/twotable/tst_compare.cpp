#include "twotable/compare.h"
#include "twotable/tables.h"

#include "workbook.h"
#include "workbookfiles.h"
#include "xlsxwriter.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(sheets::Value)

using namespace twotable;
using sheets::Value;

namespace {

Value t(const char *s)
{
    return Value(QString::fromUtf8(s));
}

// The cells of a written workbook, one line per row: "n:" before a number
// cell, "t:" before a text cell, nothing for an empty one, joined by "|".
QStringList dump(const QString &path)
{
    const sheets::Sheet sheet = sheets::readSheet(path);
    QStringList rows;
    for (int r = 0; r < sheet.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < sheet.columnCount(); ++c) {
            const sheets::RawCell &cell = sheet.cell(r, c);
            if (cell.isNumber())
                cells << QStringLiteral("n:") + sheets::formatDouble(cell.number);
            else if (!cell.text.isEmpty())
                cells << QStringLiteral("t:") + cell.text;
            else
                cells << QString();
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Every entry of a folder, hidden ones included, with the file's bytes.
QMap<QString, QByteArray> folderContent(const QString &folder)
{
    QMap<QString, QByteArray> out;
    const QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QFile f(info.filePath());
        out.insert(info.fileName(), info.isDir() ? QByteArray("<folder>") : (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()));
    }
    return out;
}

// The comparison as written out step by step: every A row scans B from the top.
Comparison scanReference(const QStringList &aKeys, const QStringList &bKeys)
{
    Comparison c;
    for (int i = 0; i < aKeys.size(); ++i) {
        for (int j = 0; j < bKeys.size(); ++j) {
            if (aKeys[i] == bKeys[j]) {
                c.sameA << i + 1;
                c.sameB << j + 1;
                break;
            }
        }
    }
    c.same = c.sameA.size();
    c.aDiff = aKeys.size() - c.same;
    for (int j = 1; j <= bKeys.size(); ++j)
        c.bDiff += !c.sameB.contains(j);
    return c;
}

} // namespace

class TestCompare : public QObject
{
    Q_OBJECT

private slots:
    void addLabel_data();
    void addLabel();
    void keyOfCellTexts_data();
    void keyOfCellTexts();
    void keyOfLoadedValues_data();
    void keyOfLoadedValues();
    void unknownLabel();
    void compare_data();
    void compare();
    void compareAgreesWithScan();
    void duplicateReport_data();
    void duplicateReport();
    void fourTables();
    void realXlsAgainstOurXlsx();
    void fourTablesReplaceOldOnes();
    void failedOutputLeavesFolderAsItWas_data();
    void failedOutputLeavesFolderAsItWas();
    void failedRenameRestoresEveryFile_data();
    void failedRenameRestoresEveryFile();
    void readOnlyResultIsRefused();
};

void TestCompare::addLabel_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("after");   ///< the list afterwards
    QTest::addColumn<QString>("refusal"); ///< empty when the label was added

    const QString repeated = repeatedLabelText();
    QTest::newRow("first label stands alone") << "" << "姓名" << "姓名" << "";
    QTest::newRow("second label joined") << "姓名" << "年龄" << "姓名■年龄" << "";
    QTest::newRow("part of a listed label is another label") << "姓名■年龄" << "名" << "姓名■年龄■名" << "";
    QTest::newRow("repeat of the last") << "姓名■年龄" << "年龄" << "姓名■年龄" << repeated;
    QTest::newRow("repeat of the first") << "姓名■年龄" << "姓名" << "姓名■年龄" << repeated;
    QTest::newRow("separator inside") << "姓名" << "甲■乙" << "姓名" << separatorInLabelText("甲■乙");
    QTest::newRow("separator at an end") << "" << "■甲" << "" << separatorInLabelText("■甲");
}

void TestCompare::addLabel()
{
    QFETCH(QString, list);
    QFETCH(QString, label);
    QFETCH(QString, after);
    QFETCH(QString, refusal);
    const std::optional<QString> r = addComparisonLabel(list, label);
    QCOMPARE(r.value_or(QString()), refusal);
    QCOMPARE(list, after);
    QCOMPARE(splitLabels(list).size(), after.isEmpty() ? 0 : after.count(QChar(0x25A0)) + 1);
}

void TestCompare::keyOfCellTexts_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("key");

    QTest::newRow("one text") << QStringList{"x"} << "x";
    QTest::newRow("two texts") << QStringList{"x", "y"} << "x■y";
    QTest::newRow("empty first leaves no trace") << QStringList{"", "x"} << "x";
    QTest::newRow("empty last leaves no trace") << QStringList{"x", ""} << "x";
    QTest::newRow("empty in the middle stays") << QStringList{"a", "", "b"} << "a■■b";
    QTest::newRow("all empty") << QStringList{"", "", ""} << "";
    QTest::newRow("separators of the texts at the ends go too") << QStringList{"■a", "b■"} << "a■b";
    QTest::newRow("separator inside a text stays") << QStringList{"a■", "b"} << "a■■b";
    QTest::newRow("blanks are kept") << QStringList{" a ", "b "} << " a ■b ";
}

void TestCompare::keyOfCellTexts()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, key);
    QList<int> columns;
    for (int i = 0; i < texts.size(); ++i)
        columns << i;
    const QStringList keys = comparisonKeys(1, columns, [&](int r, int c) {
        Q_ASSERT(r == 0);
        return texts.at(c);
    });
    QCOMPARE(keys, QStringList{key});
}

void TestCompare::keyOfLoadedValues_data()
{
    QTest::addColumn<Value>("a");
    QTest::addColumn<Value>("b");
    QTest::addColumn<bool>("match");

    // How values become key texts decides what matches across tables.
    QTest::newRow("integer 7 and typed 7") << Value(7) << t("7") << true;
    QTest::newRow("integer 7 and typed 7.0") << Value(7) << t("7.0") << false;
    QTest::newRow("float 7.5 and typed 7.5") << Value(7.5) << t("7.5") << true;
    QTest::newRow("None is empty") << t("None") << t("") << true;
    QTest::newRow("NaN text is empty") << t("NaN") << t("") << true;
    QTest::newRow("nan float is not") << Value(std::nan("")) << t("") << false;
    QTest::newRow("case counts") << t("abc") << t("ABC") << false;
    QTest::newRow("trailing blank counts") << t("abc") << t("abc ") << false;
}

void TestCompare::keyOfLoadedValues()
{
    QFETCH(Value, a);
    QFETCH(Value, b);
    QFETCH(bool, match);
    const sheets::Table ta{{t("k")}, {a}}, tb{{t("k")}, {b}};
    const Comparison c = compareKeys(comparisonKeys(ta, {0}), comparisonKeys(tb, {0}));
    QCOMPARE(c.same, match ? 1 : 0);
}

void TestCompare::unknownLabel()
{
    const QHash<QString, int> columns = columnsByLabel({"姓名", "年龄"});
    QCOMPARE(labelColumns(AB::B, {"年龄", "姓名"}, columns), (QList<int>{1, 0}));
    try {
        labelColumns(AB::B, {"姓名", "甲"}, columns);
        QFAIL("a label the table lacks was accepted");
    } catch (const LabelError &e) {
        QCOMPARE(e.message(), QStringLiteral("B表中没有标签[甲]。"));
    }
}

void TestCompare::compare_data()
{
    QTest::addColumn<QStringList>("a");
    QTest::addColumn<QStringList>("b");
    QTest::addColumn<QList<int>>("sameA");
    QTest::addColumn<QList<int>>("sameB");
    QTest::addColumn<int>("aDiff");
    QTest::addColumn<int>("bDiff");

    QTest::newRow("x x against x y") << QStringList{"x", "x"} << QStringList{"x", "y"} << QList<int>{1, 2}
                                     << QList<int>{1, 1} << 0 << 1;
    QTest::newRow("three A rows share one B row") << QStringList{"x", "x", "x"} << QStringList{"x"}
                                                  << QList<int>{1, 2, 3} << QList<int>{1, 1, 1} << 0 << 0;
    QTest::newRow("repeats in B: the first one is taken")
        << QStringList{"y", "x", "z"} << QStringList{"x", "y", "x", "y"} << QList<int>{1, 2} << QList<int>{2, 1} << 1
        << 2;
    QTest::newRow("empty keys match the first empty B key")
        << QStringList{"q", ""} << QStringList{"z", "", ""} << QList<int>{2} << QList<int>{2} << 1 << 2;
    QTest::newRow("nothing in common") << QStringList{"a", "b"} << QStringList{"A", "b ", "c"} << QList<int>{}
                                       << QList<int>{} << 2 << 3;
}

void TestCompare::compare()
{
    QFETCH(QStringList, a);
    QFETCH(QStringList, b);
    QFETCH(QList<int>, sameA);
    QFETCH(QList<int>, sameB);
    QFETCH(int, aDiff);
    QFETCH(int, bDiff);
    const Comparison c = compareKeys(a, b);
    QCOMPARE(c.sameA, sameA);
    QCOMPARE(c.sameB, sameB);
    QCOMPARE(c.same, sameA.size());
    QCOMPARE(c.aDiff, aDiff);
    QCOMPARE(c.bDiff, bDiff);
    QCOMPARE(comparisonText(c), QStringLiteral("A、B表相同数[%1]；A表不同数[%2]；B表不同数[%3]。")
                                    .arg(sameA.size())
                                    .arg(aDiff)
                                    .arg(bDiff));
}

void TestCompare::compareAgreesWithScan()
{
    // Few distinct keys, so that repeats on both sides and misses are common.
    QRandomGenerator rng(20261217);
    for (int round = 0; round < 50; ++round) {
        QStringList a, b;
        const int na = rng.bounded(40), nb = rng.bounded(40);
        for (int i = 0; i < na; ++i)
            a << QString::number(rng.bounded(12));
        for (int i = 0; i < nb; ++i)
            b << QString::number(rng.bounded(12));
        const Comparison got = compareKeys(a, b), want = scanReference(a, b);
        QCOMPARE(got.sameA, want.sameA);
        QCOMPARE(got.sameB, want.sameB);
        QCOMPARE(got.aDiff, want.aDiff);
        QCOMPARE(got.bDiff, want.bDiff);
    }
}

void TestCompare::duplicateReport_data()
{
    QTest::addColumn<bool>("b");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("report");

    const QString headA = "A表中的重复项（行号仅指本页面内存表中的行号。）:<br/>";
    const QString headB = "B表中的重复项（行号仅指本页面内存表中的行号。）:<br/>";
    QTest::newRow("A, one repeat") << false << QStringList{"乙", "甲", "丙", "丁", "戊", "己", "甲"}
                                   << headA + "[甲]重复，行号[[2, 7]]。<br/>";
    QTest::newRow("B lines name the table") << true << QStringList{"乙", "甲", "丙", "丁", "戊", "己", "甲"}
                                            << headB + "B表中的[甲]重复，行号[[2, 7]]。<br/>";
    QTest::newRow("in order of first appearance")
        << false << QStringList{"b", "a", "b", "a", "", "b", ""}
        << headA + "[b]重复，行号[[1, 3, 6]]。<br/>[a]重复，行号[[2, 4]]。<br/>[]重复，行号[[5, 7]]。<br/>";
    QTest::newRow("A, no repeat") << false << QStringList{"a", "A", "a "} << headA + "A表比较标签值无重复。<br/>";
    QTest::newRow("B, no rows") << true << QStringList{} << headB + "B表比较标签值无重复。<br/>";
    QTest::newRow("markup in a key shows as typed")
        << false << QStringList{"<b>&", "<b>&"} << headA + "[&lt;b&gt;&amp;]重复，行号[[1, 2]]。<br/>";
}

void TestCompare::duplicateReport()
{
    QFETCH(bool, b);
    QFETCH(QStringList, keys);
    QFETCH(QString, report);
    QCOMPARE(twotable::duplicateReport(b ? AB::B : AB::A, repeatedKeys(keys)), report);
}

void TestCompare::fourTables()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A rows 1 and 3 match B row 2; B rows 1 and 3 are not matched. Values of
    // each kind, and number-list texts that look like numbers.
    const sheets::Table a{{t("编号"), t("金额")},
                          {t("x"), Value(7)},
                          {t("y"), Value(0.1 + 0.2)},
                          {t("x"), t("7.0")}};
    const sheets::Table b{{t("代码")}, {t("z")}, {t("x")}, {t("")}};
    writeFourTables(dir.path(), {"编号", "金额"}, a, {"代码"}, b, {1, 3}, {2, 2});

    QCOMPARE(dump(dir.filePath("A表相同.xlsx")), (QStringList{"t:编号|t:金额", "t:x|n:7.0", "t:x|t:7.0"}));
    QCOMPARE(dump(dir.filePath("A表不同.xlsx")), (QStringList{"t:编号|t:金额", "t:y|n:0.30000000000000004"}));
    QCOMPARE(dump(dir.filePath("B表相同.xlsx")), (QStringList{"t:代码", "t:x"}));
    // The empty text of the last row is an empty cell, which ends the used range.
    QCOMPARE(dump(dir.filePath("B表不同.xlsx")), (QStringList{"t:代码", "t:z"}));
    QCOMPARE(folderContent(dir.path()).keys(), (QStringList{"A表不同.xlsx", "A表相同.xlsx", "B表不同.xlsx", "B表相同.xlsx"}));
}

void TestCompare::realXlsAgainstOurXlsx()
{
    // A: an .xls LibreOffice wrote (RK numbers, a formula's cached result);
    // B: the same keys written by us. Each number must make the same key
    // from either file, to the last digit; -0.5 and 0.5 must not.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bPath = dir.filePath("b.xlsx");
    sheets::writeXlsx(bPath, {{t("编号"), t("金额")},
                              {t("004"), Value(0.5)},
                              {t("003"), Value(0.1 + 0.2)},
                              {t("110101199003074512"), Value(1234567)},
                              {t("001"), Value(12.5)}});
    QString refusal;
    const std::optional<sheets::Table> a = loadWorkbookTable(testcommon::rosterXls(), 1, 2, refusal);
    QVERIFY2(a, qPrintable(refusal));
    const std::optional<sheets::Table> b = loadWorkbookTable(bPath, 1, 2, refusal);
    QVERIFY2(b, qPrintable(refusal));

    const QStringList aLabels{"编号", "姓名", "部门", "金额", "入职日期"};
    const QStringList labels{"编号", "金额"};
    const QStringList aKeys = comparisonKeys(*a, labelColumns(AB::A, labels, columnsByLabel(aLabels)));
    QCOMPARE(aKeys, (QStringList{"1■12.5", "110101199003074512■1234567", "3■0.30000000000000004", "4■-0.5"}));
    const Comparison c = compareKeys(aKeys, comparisonKeys(*b, {0, 1}));
    QCOMPARE(c.sameA, (QList<int>{1, 2, 3}));
    QCOMPARE(c.sameB, (QList<int>{4, 3, 2}));
    QCOMPARE(c.bDiff, 1);

    writeFourTables(dir.path(), aLabels, *a, labels, *b, c.sameA, c.sameB);
    QCOMPARE(dump(dir.filePath("A表相同.xlsx")),
             (QStringList{"t:编号|t:姓名|t:部门|t:金额|t:入职日期", "n:1.0|t:张三|t:财务|n:12.5|t:2021-03-01",
                          "t:110101199003074512|t:李四|t:人事|n:1234567.0|t:2019-12-31",
                          "n:3.0|t:王五|t:财务|n:0.30000000000000004|t:2024-02-29"}));
    QCOMPARE(dump(dir.filePath("A表不同.xlsx")), (QStringList{"t:编号|t:姓名|t:部门|t:金额|t:入职日期", "n:4.0|t:赵六 ||n:-0.5|"}));
}

void TestCompare::fourTablesReplaceOldOnes()
{
    QTemporaryDir dir;
    const sheets::Table a{{t("k")}, {t("x")}}, b{{t("k")}, {t("x")}, {t("y")}};
    for (const QString &name : fourTableNames()) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    writeFourTables(dir.path(), {"k"}, a, {"k"}, b, {1}, {1});
    writeFourTables(dir.path(), {"k"}, a, {"k"}, b, {1}, {1});
    QCOMPARE(dump(dir.filePath("B表不同.xlsx")), (QStringList{"t:k", "t:y"}));
    QCOMPARE(dump(dir.filePath("A表不同.xlsx")), (QStringList{"t:k"}));
    QCOMPARE(folderContent(dir.path()).size(), 4);
}

void TestCompare::failedOutputLeavesFolderAsItWas_data()
{
    QTest::addColumn<int>("failing"); ///< index of the output that cannot be written
    QTest::addColumn<bool>("oldFiles");
    QTest::addColumn<bool>("folderInTheWay"); ///< a folder named like the output, instead of a long text

    for (int i = 0; i < 4; ++i) {
        QTest::addRow("text too long in output %d", i + 1) << i << false << false;
        QTest::addRow("text too long in output %d, old files there", i + 1) << i << true << false;
    }
    QTest::newRow("folder named like output 3") << 2 << true << true;
}

void TestCompare::failedOutputLeavesFolderAsItWas()
{
    QFETCH(int, failing);
    QFETCH(bool, oldFiles);
    QFETCH(bool, folderInTheWay);

    QTemporaryDir dir;
    const QStringList names = fourTableNames();
    if (oldFiles) {
        for (const QString &name : names)
            sheets::writeXlsx(dir.filePath(name), sheets::Table{{t("old")}, {Value(1)}});
    }
    // Rows: A 1 same, A 2 different, B 1 same, B 2 different. The failing
    // output gets a text longer than a cell may hold.
    sheets::Table a{{t("k")}, {t("x")}, {t("p")}}, b{{t("k")}, {t("x")}, {t("q")}};
    if (folderInTheWay) {
        if (oldFiles)
            QFile::remove(dir.filePath(names[failing]));
        QVERIFY(QDir(dir.path()).mkdir(names[failing]));
    } else {
        sheets::Table &table = failing < 2 ? a : b;
        table[failing % 2 + 1].push_back(Value(QString(40000, QLatin1Char('w'))));
    }
    const QMap<QString, QByteArray> before = folderContent(dir.path());

    try {
        writeFourTables(dir.path(), {"k"}, a, {"k"}, b, {1}, {1});
        QFAIL("the output did not fail");
    } catch (const sheets::WriteError &e) {
        QCOMPARE(e.path(), dir.filePath(names[failing]));
        QVERIFY(!e.reason().isEmpty());
    }
    QCOMPARE(folderContent(dir.path()), before);
}

void TestCompare::failedRenameRestoresEveryFile_data()
{
    QTest::addColumn<int>("failing"); ///< index of the output whose rename fails
    QTest::addColumn<bool>("oldFiles");
    for (int i = 0; i < 4; ++i) {
        QTest::addRow("rename %d fails, old files there", i + 1) << i << true;
        QTest::addRow("rename %d fails, no old files", i + 1) << i << false;
    }
}

// A rename that fails once others are done (a file another program holds
// open) puts every replaced file back and removes the new ones.
void TestCompare::failedRenameRestoresEveryFile()
{
    QFETCH(int, failing);
    QFETCH(bool, oldFiles);
    QTemporaryDir dir;
    const QStringList names = fourTableNames();
    if (oldFiles) {
        for (const QString &name : names)
            sheets::writeXlsx(dir.filePath(name), sheets::Table{{t("old")}, {Value(QString(name))}});
    }
    const QMap<QString, QByteArray> before = folderContent(dir.path());
    const QString failingTarget = dir.filePath(names[failing]);
    sheets::setReplaceHook([&](const QString &target) {
        if (target == failingTarget)
            throw sheets::WriteError(target, QStringLiteral("held open"));
    });
    const sheets::Table a{{t("k")}, {t("x")}, {t("p")}}, b{{t("k")}, {t("x")}, {t("q")}};
    try {
        writeFourTables(dir.path(), {"k"}, a, {"k"}, b, {1}, {1});
        sheets::setReplaceHook(nullptr);
        QFAIL("the output did not fail");
    } catch (const sheets::WriteError &e) {
        sheets::setReplaceHook(nullptr);
        QCOMPARE(e.path(), failingTarget);
        QCOMPARE(e.reason(), QStringLiteral("held open"));
    }
    QCOMPARE(folderContent(dir.path()), before);
}

void TestCompare::readOnlyResultIsRefused()
{
    QTemporaryDir dir;
    const QStringList names = fourTableNames();
    for (const QString &name : names)
        sheets::writeXlsx(dir.filePath(name), sheets::Table{{t("old")}});
    QVERIFY(QFile::setPermissions(dir.filePath(names[3]), QFile::ReadOwner | QFile::ReadGroup));
    const QMap<QString, QByteArray> before = folderContent(dir.path());
    const sheets::Table a{{t("k")}, {t("x")}}, b{{t("k")}, {t("x")}};
    try {
        writeFourTables(dir.path(), {"k"}, a, {"k"}, b, {1}, {1});
        QFAIL("a read-only file was replaced");
    } catch (const sheets::WriteError &e) {
        QCOMPARE(e.path(), dir.filePath(names[3]));
        QCOMPARE(e.reason(), QStringLiteral("文件只读，不能覆盖"));
    }
    QCOMPARE(folderContent(dir.path()), before);
    QFile::setPermissions(dir.filePath(names[3]), QFile::ReadOwner | QFile::WriteOwner);
}

QTEST_APPLESS_MAIN(TestCompare)
#include "tst_compare.moc"
