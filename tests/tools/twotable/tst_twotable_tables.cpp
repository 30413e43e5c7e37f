#include "twotable/tables.h"

#include <QtTest>

using twotable::columnsByLabel;
using twotable::numberListTable;
using twotable::parseNumberList;

class TestTwotableTables : public QObject
{
    Q_OBJECT

private slots:
    void numberList_data();
    void numberList();
    void numberListTableHoldsTexts();
    void laterEqualLabelWins();
};

void TestTwotableTables::numberList_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("pieces");

    QTest::newRow("outer blanks and commas, inner empty piece")
        << QStringLiteral("  ,500,,625,  ") << QStringList{"500", "", "625"};
    QTest::newRow("space after a comma stays") << QStringLiteral("500, 625") << QStringList{"500", " 625"};
    QTest::newRow("spaces around a piece stay") << QStringLiteral("a , b") << QStringList{"a ", " b"};
    QTest::newRow("only commas") << QStringLiteral(",,,,") << QStringList{};
    QTest::newRow("commas inside outer blanks") << QStringLiteral("  ,,,  ") << QStringList{};
    QTest::newRow("empty") << QString() << QStringList{};
    QTest::newRow("blanks only") << QStringLiteral(" \t ") << QStringList{};
    QTest::newRow("blank between two commas survives") << QStringLiteral(", ,") << QStringList{" "};
    QTest::newRow("blanks then commas then a piece") << QStringLiteral(" ,1, ") << QStringList{"1"};
    QTest::newRow("leading blank piece") << QStringLiteral(",  ,1") << QStringList{"  ", "1"};
    QTest::newRow("tab and newline trimmed") << QStringLiteral("\t1,2\n") << QStringList{"1", "2"};
    QTest::newRow("decimal kept as typed") << QStringLiteral("500.0,312.5") << QStringList{"500.0", "312.5"};
    QTest::newRow("full-width comma is no separator") << QStringLiteral("1，2") << QStringList{"1，2"};
}

void TestTwotableTables::numberList()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, pieces);
    QCOMPARE(parseNumberList(typed), pieces);
}

void TestTwotableTables::numberListTableHoldsTexts()
{
    const sheets::Table t = numberListTable({"500", "", "NaN"});
    QCOMPARE(t.size(), size_t(4));
    QCOMPARE(t[0], sheets::Row{sheets::Value(QStringLiteral("数组"))});
    // Pieces are never read as numbers: 500 stays the text "500".
    for (size_t i = 1; i < t.size(); ++i) {
        QCOMPARE(t[i].size(), size_t(1));
        QVERIFY(t[i][0].isText());
    }
    QCOMPARE(t[1][0].text(), QStringLiteral("500"));
    QCOMPARE(t[2][0].text(), QString());
    QCOMPARE(t[3][0].text(), QStringLiteral("NaN"));
}

void TestTwotableTables::laterEqualLabelWins()
{
    const QHash<QString, int> columns = columnsByLabel({"x", "y", "x", "z"});
    QCOMPARE(columns.size(), 3);
    QCOMPARE(columns.value("x"), 2);
    QCOMPARE(columns.value("y"), 1);
    QCOMPARE(columns.value("z"), 3);
}

QTEST_APPLESS_MAIN(TestTwotableTables)
#include "tst_twotable_tables.moc"
