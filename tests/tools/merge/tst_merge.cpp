// The merge tool's logic: template texts, folder walk, the check of each
// workbook, list order and the merged rows.
#include "merge/merge.h"
#include "merge/run.h"

#include "core/refusal.h"

#include "workbook.h"
#include "workbookfiles.h"
#include "xlsxwriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace merge;
using sheets::Value;

namespace {

using namespace testcommon;

Value t(const char *s)
{
    return Value(QString::fromUtf8(s));
}

sheets::Row labelsRow(const QStringList &labels)
{
    sheets::Row row;
    for (const QString &l : labels)
        row.emplace_back(l);
    return row;
}

} // namespace

Q_DECLARE_METATYPE(QList<Misfit>)

namespace merge {
bool operator==(const Misfit &a, const Misfit &b)
{
    return a.label == b.label && a.surplus == b.surplus;
}
} // namespace merge

namespace QTest {
template <>
char *toString(const QList<Misfit> &list)
{
    QStringList parts;
    for (const Misfit &m : list)
        parts << m.label + (m.surplus ? QStringLiteral("(surplus)") : QString());
    return qstrdup(parts.join(QLatin1Char('|')).toUtf8().constData());
}
} // namespace QTest

class TestMerge : public QObject
{
    Q_OBJECT

private slots:
    void cleanLabelText_data();
    void cleanLabelText();
    void templateTexts();
    void hasSeqLabel_data();
    void hasSeqLabel();
    void rowNumber_data();
    void rowNumber();
    void mergeRefusals_data();
    void mergeRefusals();
    void runsStopWhenProgressSaysSo();

    void misfits_data();
    void misfits();
    void checkWorkbook_data();
    void checkWorkbook();
    void conversionAtCheck_data();
    void conversionAtCheck();
    void threadsGiveTheOrderOfOneThread();
    void stopEndsTheCheck();

    void compareNames_data();
    void compareNames();
    void nameOrderKeepsPaths();

    void columnPositions_data();
    void columnPositions();
    void mergedRows_data();
    void mergedRows();
    void seqOption();
    void mergesARealXls();
    void failedWriteLeavesNoFile();

private:
    QString book(const QString &relative, const sheets::Table &rows);
    QTemporaryDir m_dir;
};

QString TestMerge::book(const QString &relative, const sheets::Table &rows)
{
    return testcommon::writeBook(m_dir, relative, rows);
}

void TestMerge::cleanLabelText_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::newRow("blanks then commas cut") << " ,姓名,性别,\n" << "姓名,性别";
    QTest::newRow("blank after a comma stays") << "姓名, 性别" << "姓名, 性别";
    QTest::newRow("commas first, then no second trim") << "a ," << "a ";
    QTest::newRow("inner empty label stays") << ",,a,,b,," << "a,,b";
    QTest::newRow("a blank between commas survives") << " , , " << " ";
    QTest::newRow("empty") << "" << "";
}

void TestMerge::cleanLabelText()
{
    QFETCH(QString, box);
    QFETCH(QString, text);
    QCOMPARE(merge::cleanLabelText(box), text);
}

void TestMerge::templateTexts()
{
    QCOMPARE(templateLabels("序号,,姓名, 性别"), (QStringList{"序号", "", "姓名", " 性别"}));
    QCOMPARE(templateLabels("序号"), QStringList{"序号"});
    QCOMPARE(templateName("/home/u/班级.2024.xlsx"), QStringLiteral("班级.2024"));
    QCOMPARE(templateName("/home/u.v/名单"), QStringLiteral("名单"));
    QCOMPARE(templateName("C:/Users/x/.xlsx"), QString());
}

void TestMerge::hasSeqLabel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::newRow("first") << "序号,姓名" << true;
    QTest::newRow("last") << "姓名,序号" << true;
    QTest::newRow("alone has no comma") << "序号" << false;
    QTest::newRow("substring passes") << "原序号,姓名" << true;
    QTest::newRow("absent") << "编号,姓名" << false;
}

void TestMerge::hasSeqLabel()
{
    QFETCH(QString, text);
    QFETCH(bool, passes);
    QCOMPARE(merge::hasSeqLabel(text), passes);
}

void TestMerge::rowNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("number"); // 0: refused
    QTest::newRow("plain") << "4" << 4;
    QTest::newRow("blanks") << " 8 " << 8;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-2" << 0;
    QTest::newRow("decimal") << "2.0" << 0;
    QTest::newRow("word") << "八" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestMerge::rowNumber()
{
    QFETCH(QString, text);
    QFETCH(int, number);
    QCOMPARE(merge::rowNumber(text).value_or(0), number);
}

void TestMerge::misfits_data()
{
    QTest::addColumn<QStringList>("workbook");
    QTest::addColumn<QStringList>("templ");
    QTest::addColumn<QList<Misfit>>("expected");
    const QStringList tpl{"序号", "姓名", "成绩"};
    QTest::newRow("same labels") << tpl << tpl << QList<Misfit>{};
    QTest::newRow("other order") << QStringList{"成绩", "序号", "姓名"} << tpl << QList<Misfit>{};
    QTest::newRow("fewer labels") << QStringList{"姓名"} << tpl << QList<Misfit>{};
    QTest::newRow("one more") << QStringList{"序号", "姓名", "成绩", "备注"} << tpl << QList<Misfit>{{"备注", false}};
    QTest::newRow("two more, column order") << QStringList{"电话", "序号", "备注"} << tpl
                                            << QList<Misfit>{{"电话", false}, {"备注", false}};
    // "A","A","A" gives A, A2, A2: the template holds A2 twice, so they fit.
    QTest::newRow("repeated labels as often as the template")
        << QStringList{"A", "A2", "A2"} << QStringList{"A", "A2", "A2"} << QList<Misfit>{};
    QTest::newRow("a label more often than in the template")
        << QStringList{"A", "A2", "A2"} << QStringList{"A", "A2"} << QList<Misfit>{{"A2", true}};
    QTest::newRow("empty template label matches nothing") << QStringList{"Column2"} << QStringList{""}
                                                          << QList<Misfit>{{"Column2", false}};
}

void TestMerge::misfits()
{
    QFETCH(QStringList, workbook);
    QFETCH(QStringList, templ);
    QFETCH(QList<Misfit>, expected);
    QCOMPARE(merge::misfits(labelsRow(workbook), templ), expected);
}

void TestMerge::checkWorkbook_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<int>("tableRows"); // kept only when mergeable

    const sheets::Table plain{{t("序号"), t("姓名")}, {Value(1), t("甲")}, {Value(2), t("乙")}};
    QTest::newRow("fits") << book("check/fits.xlsx", plain) << true << "" << 3;
    QTest::newRow("one more label")
        << book("check/more.xlsx", {{t("序号"), t("姓名"), t("备注")}, {Value(1), t("甲"), t("")}}) << true << "备注"
        << 0;
    // The sample of the template may itself not fit: its second 验证结果 column
    // stays as 验证结果2, which the template's label reading dropped.
    QTest::newRow("two check columns")
        << book("check/checks.xlsx", {{t("序号"), t("验证结果"), t("姓名"), t("验证结果")}, {Value(1), t("ok"), t("甲"), t("ok")}})
        << true << "验证结果2" << 0;
    QTest::newRow("one check column is dropped")
        << book("check/check.xlsx", {{t("序号"), t("验证结果"), t("姓名")}, {Value(1), t("ok"), t("甲")}}) << true << ""
        << 2;
    QTest::newRow("label row below the sheet") << book("check/short.xlsx", {}) << false << "" << 0;
    const QString garbage = m_dir.filePath("check/garbage.xls");
    QFile f(garbage);
    if (f.open(QIODevice::WriteOnly))
        f.write("name,age\n");
    f.close();
    QTest::newRow("not a workbook") << garbage << false << "" << 0;
}

void TestMerge::checkWorkbook()
{
    QFETCH(QString, path);
    QFETCH(bool, loaded);
    QFETCH(QString, missing);
    QFETCH(int, tableRows);
    const CheckedWorkbook w = merge::checkWorkbook(path, {"序号", "姓名"}, LoadOptions{1, 2, true, 8});
    QCOMPARE(w.path, path);
    QCOMPARE(w.name, QFileInfo(path).fileName());
    QCOMPARE(w.loaded, loaded);
    QCOMPARE(w.failure.isEmpty(), loaded);
    QCOMPARE(w.missingText(), missing);
    QCOMPARE(w.mergeable(), loaded && missing.isEmpty());
    QCOMPARE(static_cast<int>(w.table.size()), tableRows);
}

void TestMerge::conversionAtCheck_data()
{
    QTest::addColumn<bool>("changshi");
    QTest::addColumn<int>("weishu");
    QTest::addColumn<QStringList>("kinds"); // one per data cell: t text, i integer, f float

    // Cells: number 9, number 10, text 1234567 (7), text 12345678 (8),
    // text 0000012345 (10), number 1234567 (text form 9 characters).
    QTest::newRow("尝试 with 8") << true << 8 << QStringList{"i", "i", "i", "t", "t", "f"};
    QTest::newRow("尝试 with 4") << true << 4 << QStringList{"i", "f", "t", "t", "t", "f"};
    QTest::newRow("尝试 with 11") << true << 11 << QStringList{"i", "i", "i", "i", "i", "i"};
    QTest::newRow("without 尝试, any N") << false << 2 << QStringList{"i", "i", "i", "t", "t", "f"};
}

void TestMerge::conversionAtCheck()
{
    QFETCH(bool, changshi);
    QFETCH(int, weishu);
    QFETCH(QStringList, kinds);
    const QString path = book("conversion.xlsx", {{t("a"), t("b"), t("c"), t("d"), t("e"), t("f")},
                                                  {Value(9.0), Value(10.0), t("1234567"), t("12345678"),
                                                   t("0000012345"), Value(1234567.0)}});
    const CheckedWorkbook w =
        merge::checkWorkbook(path, {"a", "b", "c", "d", "e", "f"}, LoadOptions{1, 2, changshi, weishu});
    QVERIFY(w.mergeable());
    QStringList got;
    for (const Value &v : w.table[1])
        got << (v.isText() ? "t" : v.isInteger() ? "i" : "f");
    QCOMPARE(got, kinds);
    if (weishu == 11)
        QCOMPARE(w.table[1][4], Value(12345));
}

void TestMerge::threadsGiveTheOrderOfOneThread()
{
    // Workbooks of different sizes finish out of order on several threads;
    // the results must still come in list order, the same as on one thread.
    QStringList paths;
    for (int i = 0; i < 40; ++i) {
        sheets::Table rows{{t("序号"), t("姓名")}};
        if (i % 7 == 3)
            rows[0].push_back(t("备注"));
        for (int r = 0; r < (i % 5) * 300 + 1; ++r)
            rows.push_back({Value(r), Value(QStringLiteral("w%1").arg(i))});
        paths << book(QStringLiteral("many/%1.%2").arg(i).arg(i % 2 ? "xlsx" : "xls"), rows);
    }
    paths << m_dir.filePath("many/missing.xlsx");
    const auto run = [&](int threads) {
        QList<QString> seen;
        QList<sheets::Table> tables;
        const bool done = checkWorkbooks(paths, {"序号", "姓名"}, LoadOptions{1, 2, true, 8}, threads,
                                         [&](CheckedWorkbook &w) {
                                             seen << w.path + QLatin1Char('|') + w.missingText()
                                                         + (w.loaded ? "" : "|unloaded");
                                             tables << w.table;
                                             return true;
                                         });
        return std::make_tuple(done, seen, tables);
    };
    const auto one = run(1);
    const auto four = run(4);
    QVERIFY(std::get<0>(one) && std::get<0>(four));
    QCOMPARE(std::get<1>(four), std::get<1>(one));
    QCOMPARE(std::get<2>(four) == std::get<2>(one), true);
    QCOMPARE(std::get<1>(one).size(), paths.size());
    QVERIFY(std::get<1>(one).last().endsWith("|unloaded"));
}

void TestMerge::stopEndsTheCheck()
{
    QStringList paths;
    for (int i = 0; i < 12; ++i)
        paths << book(QStringLiteral("stop/%1.xlsx").arg(i), {{t("a")}, {Value(i)}});
    for (const int threads : {1, 3}) {
        int calls = 0;
        const bool done = checkWorkbooks(paths, {"a"}, LoadOptions{1, 2, true, 8}, threads,
                                         [&](CheckedWorkbook &) { return ++calls < 3; });
        QVERIFY(!done);
        QCOMPARE(calls, 3);
    }
}

void TestMerge::compareNames_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("numbers by value") << "file2.xlsx" << "file10.xlsx" << -1;
    QTest::newRow("several runs") << "x9y10" << "x10y2" << -1;
    QTest::newRow("second run decides") << "v1-10" << "v1-9" << 1;
    QTest::newRow("leading zeros tie, then code points") << "a01" << "a1" << -1;
    QTest::newRow("full-width digits") << "表２" << "表10" << -1;
    QTest::newRow("Chinese names") << "二班3.xls" << "二班12.xls" << -1;
    QTest::newRow("code points, upper case first") << "B.xlsx" << "a.xlsx" << -1;
    QTest::newRow("prefix first") << "abc" << "abcd" << -1;
    QTest::newRow("digits before letters") << "a1" << "ab" << -1;
    QTest::newRow("equal") << "同名.xlsx" << "同名.xlsx" << 0;
    QTest::newRow("beyond the basic plane") << QString::fromUcs4(U"\U00020000") << QString::fromUtf16(u"\uFFFF") << 1;
}

void TestMerge::compareNames()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(merge::compareNames(a, b), order);
    QCOMPARE(merge::compareNames(b, a), -order);
}

void TestMerge::nameOrderKeepsPaths()
{
    const std::vector<ListEntry> entries = {
        {"file10.xlsx", "/d/file10.xlsx"}, {"data.xlsx", "/d/y/data.xlsx"}, {"file2.xlsx", "/d/file2.xlsx"},
        {"data.xlsx", "/d/x/data.xlsx"}, {"file1.xls", "/d/file1.xls"}};
    const auto paths = [&](const std::vector<int> &order) {
        QStringList out;
        for (const int i : order)
            out << entries[static_cast<size_t>(i)].path;
        return out;
    };
    QCOMPARE(paths(nameOrder(entries, false)),
             (QStringList{"/d/x/data.xlsx", "/d/y/data.xlsx", "/d/file1.xls", "/d/file2.xlsx", "/d/file10.xlsx"}));
    QCOMPARE(paths(nameOrder(entries, true)),
             (QStringList{"/d/file10.xlsx", "/d/file2.xlsx", "/d/file1.xls", "/d/x/data.xlsx", "/d/y/data.xlsx"}));
}

void TestMerge::columnPositions_data()
{
    QTest::addColumn<QStringList>("templ");
    QTest::addColumn<QStringList>("workbook");
    QTest::addColumn<QVector<int>>("positions");
    QTest::newRow("same order") << QStringList{"序号", "姓名", "成绩"} << QStringList{"序号", "姓名", "成绩"}
                                << QVector<int>{0, 1, 2};
    QTest::newRow("other order") << QStringList{"序号", "姓名", "成绩"} << QStringList{"姓名", "序号", "成绩"}
                                 << QVector<int>{1, 0, 2};
    QTest::newRow("missing label keeps its place") << QStringList{"序号", "姓名", "成绩"} << QStringList{"成绩", "序号"}
                                                   << QVector<int>{1, -1, 0};
    QTest::newRow("k-th occurrence takes the k-th column")
        << QStringList{"A2", "A", "A2"} << QStringList{"A", "A2", "x", "A2"} << QVector<int>{1, 0, 3};
    QTest::newRow("fewer occurrences than the template") << QStringList{"A2", "A2"} << QStringList{"A2"}
                                                         << QVector<int>{0, -1};
}

void TestMerge::columnPositions()
{
    QFETCH(QStringList, templ);
    QFETCH(QStringList, workbook);
    QFETCH(QVector<int>, positions);
    QCOMPARE(merge::columnPositions(templ, labelsRow(workbook)), positions);
}

void TestMerge::mergedRows_data()
{
    QTest::addColumn<bool>("skip");
    QTest::addColumn<QList<QStringList>>("rows");
    const QStringList header{"序号", "姓名", "成绩"};
    // Workbook 1 in template order; workbook 2 with 姓名 and 序号 swapped and
    // no 成绩; workbook 3 without 序号.
    QTest::newRow("all rows") << false
                              << QList<QStringList>{header,
                                                    {"#1.0", "甲", "#90.5"},
                                                    {"", "", ""},
                                                    {"合计", "", "#90.5"},
                                                    {"#2.0", "乙", ""},
                                                    {"#2.5", "丙", ""},
                                                    {"#12.0", "丁", ""},
                                                    {"", "戊", "#70.0"}};
    QTest::newRow("序号 option") << true
                                 << QList<QStringList>{header, {"#1.0", "甲", "#90.5"}, {"#2.0", "乙", ""},
                                                       {"#12.0", "丁", ""}};
}

void TestMerge::mergedRows()
{
    QFETCH(bool, skip);
    QFETCH(QList<QStringList>, rows);
    const LoadOptions o{1, 2, true, 8};
    const QStringList tpl{"序号", "姓名", "成绩"};
    const CheckedWorkbook one = merge::checkWorkbook(
        book("rows/1.xlsx", {{t("序号"), t("姓名"), t("成绩")}, {Value(1.0), t("甲"), Value(90.5)}, {},
                             {t("合计"), t(""), Value(90.5)}}), tpl, o);
    const CheckedWorkbook two = merge::checkWorkbook(
        book("rows/2.xlsx", {{t("姓名"), t("序号")}, {t("乙"), Value(2.0)}, {t("丙"), Value(2.5)}, {t("丁"), t("12")}}),
        tpl, o);
    const CheckedWorkbook three =
        merge::checkWorkbook(book("rows/3.xlsx", {{t("成绩"), t("姓名")}, {Value(70.0), t("戊")}}), tpl, o);
    QVERIFY(one.mergeable() && two.mergeable() && three.mergeable());

    Merger merger(tpl, skip);
    QCOMPARE(merger.add(one.table).rows.size(), size_t(skip ? 1 : 3)); // the empty row counts too
    QCOMPARE(merger.add(two.table).rows.size(), size_t(skip ? 2 : 3));
    const Merger::Part &last = merger.add(three.table);
    QCOMPARE(last.noSeqColumn, skip);
    QCOMPARE(last.rows.size(), size_t(skip ? 0 : 1));
    QCOMPARE(merger.rowCount(), size_t(rows.size() - 1));
    const QString out = m_dir.filePath(skip ? "rows/out-skip.xlsx" : "rows/out.xlsx");
    merger.write(out);
    QCOMPARE(readBack(out), rows);
}

void TestMerge::seqOption()
{
    // "尝试" with 4: the number 9 (9.0, 3 characters) becomes an integer and is
    // kept; 10 (10.0, 4 characters) stays a float and is left out.
    const CheckedWorkbook w = merge::checkWorkbook(
        book("seq.xlsx", {{t("序号"), t("姓名")}, {Value(9.0), t("九")}, {Value(10.0), t("十")}}), {"序号", "姓名"},
        LoadOptions{1, 2, true, 4});
    Merger merger({"序号", "姓名"}, true);
    const Merger::Part &p = merger.add(w.table);
    QCOMPARE(p.rows, std::vector<int>{1});
}

void TestMerge::mergesARealXls()
{
    // An .xls LibreOffice wrote, merged with an .xlsx of ours whose columns
    // stand in another order: every value of the .xls arrives under its label.
    const QStringList tpl{"编号", "姓名", "部门", "金额", "入职日期"};
    const LoadOptions o{1, 2, true, 8};
    const CheckedWorkbook xls = merge::checkWorkbook(rosterXls(), tpl, o);
    QVERIFY2(xls.mergeable(), qPrintable(xls.failure + xls.missingText()));
    const CheckedWorkbook ours = merge::checkWorkbook(
        book("real/ours.xlsx", {{t("入职日期"), t("金额"), t("姓名"), t("部门"), t("编号")},
                                {t("2025-01-02"), Value(7.25), t("孙七"), t("财务"), t("005")}}),
        tpl, o);
    QVERIFY(ours.mergeable());

    Merger merger(tpl, false);
    QCOMPARE(merger.add(xls.table).rows.size(), size_t(4));
    QCOMPARE(merger.add(ours.table).rows.size(), size_t(1));
    const QString out = m_dir.filePath("real/merged.xlsx");
    merger.write(out);
    QCOMPARE(readBack(out), (QList<QStringList>{{"编号", "姓名", "部门", "金额", "入职日期"},
                                                 {"#1.0", "张三", "财务", "#12.5", "2021-03-01"},
                                                 {"110101199003074512", "李四", "人事", "#1234567.0", "2019-12-31"},
                                                 {"#3.0", "王五", "财务", "#0.30000000000000004", "2024-02-29"},
                                                 {"#4.0", "赵六 ", "", "#-0.5", ""},
                                                 {"#5.0", "孙七", "财务", "#7.25", "2025-01-02"}}));
}

void TestMerge::failedWriteLeavesNoFile()
{
    const CheckedWorkbook w =
        merge::checkWorkbook(book("w.xlsx", {{t("a")}, {Value(1)}}), {"a"}, LoadOptions{1, 2, true, 8});
    Merger merger({"a"}, false);
    merger.add(w.table);
    const QString out = m_dir.filePath("no-such-folder/out.xlsx");
    QVERIFY_EXCEPTION_THROWN(merger.write(out), sheets::WriteError);
    QVERIFY(!QFile::exists(out));
    // A header alone when nothing was mergeable.
    Merger empty({"a", "b"}, false);
    empty.write(m_dir.filePath("header.xlsx"));
    QCOMPARE(readBack(m_dir.filePath("header.xlsx")), (QList<QStringList>{{"a", "b"}}));
}

void TestMerge::mergeRefusals_data()
{
    // The checks of a folder check and of a merge, in the order the window
    // makes them; "" lets the run go.
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("labelRow");
    QTest::addColumn<QString>("labelText");
    QTest::addColumn<bool>("seqOption");
    QTest::addColumn<int>("listRows");
    QTest::addColumn<QString>("checkRefusal");
    QTest::addColumn<QString>("mergeRefusal");
    const QString seq = "勾选忽略序号为非数值的行时，合并模板中需有 序号 标签。";
    QTest::newRow("all well") << true << "1" << "序号,姓名" << true << 2 << "" << "";
    QTest::newRow("no template") << false << "1" << "序号,姓名" << false << 2 << "" << "请选择合并模板。";
    QTest::newRow("序号 option without 序号") << true << "1" << "姓名" << true << 2 << "" << seq;
    QTest::newRow("序号 option before an empty list") << true << "1" << "姓名" << true << 0 << "" << seq;
    QTest::newRow("empty list") << true << "1" << "姓名" << false << 0 << "" << "没有文件。请浏览目录！";
    QTest::newRow("edited label row") << true << "0" << "姓名" << false << 1
                                      << "模板的标签行[0]和数据行[2]须为大于0的整数。" << "";
}

void TestMerge::mergeRefusals()
{
    QFETCH(bool, chosen);
    QFETCH(QString, labelRow);
    QFETCH(QString, labelText);
    QFETCH(bool, seqOption);
    QFETCH(int, listRows);
    QFETCH(QString, checkRefusal);
    QFETCH(QString, mergeRefusal);
    const Template tmpl{"1", "模板", labelRow, "2", labelText, QString()};
    CheckPlan check;
    QCOMPARE(prepareCheck(tmpl, false, 9, check), checkRefusal);
    if (checkRefusal.isEmpty()) {
        QCOMPARE(check.labels, templateLabels(labelText));
        QCOMPARE(check.options.labelRow, labelRow.toInt());
        QCOMPARE(check.options.weishu, 9);
    }
    MergePlan plan;
    QCOMPARE(prepareMerge(chosen ? &tmpl : nullptr, seqOption, listRows, plan), mergeRefusal);
    QCOMPARE(plan.labels, mergeRefusal.isEmpty() ? templateLabels(labelText) : QStringList());
}

void TestMerge::runsStopWhenProgressSaysSo()
{
    for (const char *n : {"1", "2", "3"})
        book(QStringLiteral("stop/%1.xlsx").arg(n), {{t("k")}, {t("v")}});
    QFile notes(m_dir.filePath("stop/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();
    const Template tmpl{"1", "模板", "1", "2", "k", QString()};
    CheckPlan plan;
    QVERIFY(prepareCheck(tmpl, true, 8, plan).isEmpty());
    const FolderFiles found = listFolder(m_dir.filePath("stop"));
    QCOMPARE(found.files.size(), 4);
    QCOMPARE(found.workbooks.size(), 3);

    // The check is told before the first workbook and after each one.
    QList<std::int64_t> told;
    std::vector<CheckedWorkbook> taken;
    const auto take = [&](CheckedWorkbook &w) { taken.push_back(std::move(w)); };
    CheckRun run = runCheck(found, plan, 1, take, [&](std::int64_t done, std::int64_t total, const QString &) {
        told << done;
        return total == 3 && done < 2;
    });
    QVERIFY(run.cancelled);
    QCOMPARE(told, (QList<std::int64_t>{0, 1, 2}));
    QCOMPARE(taken.size(), size_t(2));
    taken.clear();
    run = runCheck(found, plan, 2, take);
    QVERIFY(!run.cancelled);
    QCOMPARE(run.tally.mergeable, 3);
    QCOMPARE(taken.size(), size_t(3));

    // A cancelled merge says so after the workbook in hand; its log has that workbook's lines.
    QString log;
    std::vector<MergeItem> items;
    for (const CheckedWorkbook &w : taken)
        items.push_back({w.name, &w.table});
    Merger merger(plan.labels, false);
    QVERIFY(!mergeItems(merger, items, [&](const QString &line) { log += line; },
                        [](std::int64_t done, std::int64_t, const QString &) { return done < 1; }));
    QCOMPARE(log, QStringLiteral("正在合并：%1<br/>文件[%1]合并了[1]行数据。<br/>").arg(items[0].name));
    QCOMPARE(merger.rowCount(), size_t(1));

    // A failed save is a refusal in the user's words, with the path.
    const QString out = m_dir.filePath("stop/no such folder/out.xlsx");
    try {
        saveMerged(merger, out);
        QFAIL("saved into a missing folder");
    } catch (const core::Refusal &r) {
        QVERIFY2(r.text.startsWith("合并保存错误：") && r.text.contains(out), qPrintable(r.text));
    }
}

QTEST_APPLESS_MAIN(TestMerge)
#include "tst_merge.moc"
