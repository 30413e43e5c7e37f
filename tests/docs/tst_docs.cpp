// The user documents: every worked example of the condition guide agrees with
// the evaluator, the PDFs are whole PDF files, and the program finds them
// beside itself when started from another folder.
#include "condition.h"

#ifdef PELMIX_DOCS_GUI
#include "common/paths.h"
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace sheets;

namespace {

const QString kGuide = QStringLiteral(PELMIX_SOURCE_DIR "/docs/guide/条件表达式说明.md");
const QStringList kPdfs = {QStringLiteral("lib/条件表达式说明.pdf"), QStringLiteral("lib/《Quorvane(Tamsel)V1.0》教程.pdf")};

QString unquote(QString cell)
{
    cell = cell.trimmed();
    if (cell.size() >= 2 && cell.startsWith(QLatin1Char('`')) && cell.endsWith(QLatin1Char('`')))
        cell = cell.mid(1, cell.size() - 2);
    return cell;
}

QString resultText(const std::optional<CondValue> &v)
{
    if (!v)
        return QStringLiteral("失败");
    switch (v->kind) {
    case CondValue::Kind::Int: return QString::fromStdString(v->integer.str());
    case CondValue::Kind::Bool: return v->boolean ? QStringLiteral("True") : QStringLiteral("False");
    default: return QStringLiteral("?");
    }
}

} // namespace

class TestDocs : public QObject
{
    Q_OBJECT

private slots:
    void guideExamples_data();
    void guideExamples();
    void pdfsAreWhole_data();
    void pdfsAreWhole();
#ifdef PELMIX_DOCS_GUI
    void foundFromAnyWorkingDirectory();
#endif
};

void TestDocs::guideExamples_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("condition");
    QTest::addColumn<QString>("cells");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("result");

    QFile f(kGuide);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    const int begin = static_cast<int>(text.indexOf(QStringLiteral("<!-- 例子开始 -->")));
    const int end = static_cast<int>(text.indexOf(QStringLiteral("<!-- 例子结束 -->")));
    QVERIFY(begin >= 0 && end > begin);
    int rows = 0;
    for (const QString &line : text.mid(begin, end - begin).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('|')) || line.startsWith(QStringLiteral("| 方案")) || line.startsWith(QStringLiteral("|---")))
            continue;
        const QStringList cells = line.mid(1, line.size() - 2).split(QLatin1Char('|'));
        QCOMPARE(cells.size(), 5);
        QTest::addRow("%d: %s", ++rows, qPrintable(unquote(cells[1])))
            << cells[0].trimmed() << unquote(cells[1]) << cells[2].trimmed() << unquote(cells[3]) << cells[4].trimmed();
    }
    QVERIFY(rows >= 10);
}

void TestDocs::guideExamples()
{
    QFETCH(QString, scheme);
    QFETCH(QString, condition);
    QFETCH(QString, cells);
    QFETCH(QString, expression);
    QFETCH(QString, result);

    QString filled;
    std::optional<CondValue> value;
    if (scheme == QStringLiteral("标签")) {
        QHash<QString, int> columns;
        QStringList texts;
        for (const QString &pair : cells.split(QStringLiteral("；"))) {
            const int eq = static_cast<int>(pair.indexOf(QLatin1Char('=')));
            QVERIFY(eq > 0);
            columns.insert(pair.left(eq), static_cast<int>(texts.size()));
            texts << pair.mid(eq + 1);
        }
        const PrepLabelResult prepared = PrepLabelTiaojian(condition, columns);
        QVERIFY(prepared.ok());
        filled = FillLabelTiaojian(prepared.tiaojian, [&](int column) -> std::optional<QString> {
            return texts.value(column);
        });
        value = EvalTiaojian(filled);
        QCOMPARE(filled, expression);
        QCOMPARE(resultText(value), result);
        QCOMPARE(holdsNonZero(value), result == QLatin1String("1"));
    } else {
        QVERIFY(cells.startsWith(QLatin1String("x=")));
        const auto mode = scheme.endsWith(QStringLiteral("按字数")) ? CellTiaojianMode::ByLength : CellTiaojianMode::ByValue;
        filled = FillCellTiaojian(WrapCellTiaojian(condition.toLower()), cells.mid(2), mode);
        value = EvalTiaojian(filled);
        QCOMPARE(filled, expression);
        QCOMPARE(resultText(value), result);
        QCOMPARE(holdsOne(value), result == QLatin1String("1"));
    }
}

void TestDocs::pdfsAreWhole_data()
{
    QTest::addColumn<QString>("relative");
    for (const QString &pdf : kPdfs)
        QTest::newRow(qPrintable(pdf)) << pdf;
}

void TestDocs::pdfsAreWhole()
{
    QFETCH(QString, relative);
    QFile f(QStringLiteral(PELMIX_SOURCE_DIR "/") + relative);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(relative));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.startsWith("%PDF-"));
    QVERIFY(bytes.right(32).contains("%%EOF"));
    QVERIFY(bytes.contains("/Type /Page") || bytes.contains("/Type/Page"));
}

#ifdef PELMIX_DOCS_GUI
void TestDocs::foundFromAnyWorkingDirectory()
{
    // The build puts lib/ beside this test as it does beside the program.
    QTemporaryDir elsewhere;
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    for (const QString &pdf : kPdfs) {
        const QString found = toolscommon::runtimeFile(pdf);
        QVERIFY2(QFile::exists(found), qPrintable(found));
        QCOMPARE(QFileInfo(found).absolutePath(), QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("lib")));
    }
    QDir::setCurrent(before);
}
#endif

QTEST_GUILESS_MAIN(TestDocs)
#include "tst_docs.moc"
