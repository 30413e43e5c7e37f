/*
 * Qt Test suite for the launcher window and the three tool windows it opens. Tool windows come
 * from factory functions: FakeTools makes counted plain dialogs, and toolFactories(stub) makes the
 * real ones. Every prompt, question or document opening goes through a PromptsStub that records
 * each call and supplies the answers. setProcessEnd swaps in a lambda for ending the program.
 * cleanup runs after every test and fails if any top-level window is still visible, so each test
 * hides or closes what it shows.
 */
#include "mainwindow.h"
#include "process.h"
#include "translation.h"

#include "common/look.h"
#include "common/paths.h"
#include "common/promptsstub.h"
#include "twotable/win2biaofind.h"
#include "windowtest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QScopeGuard>
#include <QScrollBar>
#include <QLibraryInfo>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

using toolscommon::PromptsStub;
using Kind = PromptsStub::Kind;

namespace {

using namespace testcommon;

/// Factories of plain dialogs that count how many windows they made.
struct FakeTools
{
    // One counter per tool, indexes 0 to 2 for tools 1 to 3; each count also becomes the second
    // number in that tool's window names.
    int made[3] = {0, 0, 0};
    MainWindow::ToolFactories factories()
    {
        // The factories capture this, so a FakeTools must outlive any MainWindow given its
        // factories; each test declares it in the same scope.
        auto make = [this](int i) {
            return [this, i] {
                auto w = std::make_unique<QDialog>();
                // For example, the second window from factory 1 gets i + 1 = 2 and ++made[1] = 2,
                // giving "tool2_2" as secondClickRaisesWindow expects.
                w->setObjectName(QStringLiteral("tool%1_%2").arg(i + 1).arg(++made[i]));
                return std::unique_ptr<QWidget>(std::move(w));
            };
        };
        // Listed for tools 1 to 3, so btTool1 yields tool1_k windows, and so on
        // (threeToolsSideBySide checks this pairing).
        return {make(0), make(1), make(2)};
    }
};

/// Runs a test body in another working directory.
struct InDir
{
    // Member initialisers run before the constructor body, so this records the directory before it
    // is changed.
    QString old = QDir::currentPath();
    explicit InDir(const QString &dir) { QDir::setCurrent(dir); }
    // Restores on destruction, so a QVERIFY that returns early still leaves the working directory
    // as it was.
    ~InDir() { QDir::setCurrent(old); }
};

// Tool window number `tool` (cells, two tables, merge), shown and active;
// null when it could not be made active.
std::unique_ptr<QWidget> showTool(int tool, PromptsStub &stub)
{
    // The real tool windows, wired to the stub so their prompts are recorded instead of shown.
    const MainWindow::ToolFactories made = toolFactories(stub);
    const MainWindow::ToolFactory factory[] = {made.duobiao, made.twoTable, made.xlsHebing};
    // tool must be 0, 1 or 2; the callers' data rows pass only those values.
    std::unique_ptr<QWidget> w = factory[tool]();
    w->show();
    // Keyboard tests need the window active; on failure callers get null and fail on QVERIFY(w)
    // instead of sending keys to an inactive window.
    QApplication::setActiveWindow(w.get());
    if (!QTest::qWaitForWindowActive(w.get()))
        return nullptr;
    return w;
}

} // namespace

// QTest runs the private slots in declaration order, calling cleanup after each one; each *_data
// slot supplies the rows for the slot of the same name.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void form();
    void panels_data();
    void panels();
    void aboutPanel();

    void secondClickRaisesWindow();
    void threeToolsSideBySide();
    void closingAToolKeepsTheRest();
    void missingToolDoesNothing();
    void realTwoTableWindow();

    void closeAnsweredNo();
    void closeAnsweredYes();
    void tutorial_data();
    void tutorial();
    void iconFromWorkingDirectory();
    void processEndSteps_data();
    void processEndSteps();
    void qtTranslation();
    void toolWindowKeys_data();
    void toolWindowKeys();
    void toolWindowKeyboard_data();
    void toolWindowKeyboard();
    void launcherKeyboard();
    void descriptionsNeedNoScrolling();
    void laidOutWholeAtAnySize_data();
    void laidOutWholeAtAnySize();
};

void TestMainWindow::cleanup()
{
    // Flushes deleteLater first, so windows closed and scheduled for deletion are gone before the
    // visibility check; the message names any window still open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName() + " left open"));
}

void TestMainWindow::form()
{
    PromptsStub stub;
    MainWindow w(stub);
    // Fixed properties of the designed form; a changed title, size or style fails here.
    QCOMPARE(w.windowTitle(), QStringLiteral("Quorvane(Pelmix)V1.0"));
    QCOMPARE(w.size(), QSize(1230, 663));
    QCOMPARE(w.styleSheet(), QStringLiteral("background-color: rgb(255, 255, 255);"));
    const QGroupBox *group = child<QGroupBox>(w, "groupBox");
    QCOMPARE(group->title(), QStringLiteral("Quorvane(Pelmix)V1.0  "));
    QCOMPARE(group->alignment(), int(Qt::AlignCenter));
    QCOMPARE(group->styleSheet(), QStringLiteral("background-color: rgb(244, 245, 255);"));
    QCOMPARE(child<QLabel>(w, "label")->text(), QStringLiteral(" PelmixV1.0包含3个小工具："));

    struct Button { const char *name; const char *text; const char *colour; };
    for (const Button &b : {Button{"btJiaocheng", " 《Quorvane(Pelmix)V1.0》教程(&H) ", "rgb(85, 0, 255)"},
                            Button{"btTool1", " 开始使用《相同结构xlsx中单元格提取》(&1) ", "rgb( 255, 0,0)"},
                            Button{"btTool2", " 开始使用《两表查找》(&2) ", "rgb( 255, 0,0)"},
                            Button{"btTool3", " 开始使用《电子表格文件合并》(&3) ", "rgb( 255, 0,0)"}}) {
        const QPushButton *button = child<QPushButton>(w, b.name);
        QCOMPARE(button->text(), QString::fromUtf8(b.text));
        // The colour goes through the shared buttonStyleSheet, so the comparison follows the
        // common look and not a literal sheet.
        QCOMPARE(button->styleSheet(), toolscommon::buttonStyleSheet(QString::fromLatin1(b.colour)));
        QVERIFY(button->font().bold());
        QCOMPARE(button->font().pointSize(), 11);
    }
    for (const char *name : {"textEdit", "textEdit_2", "textEdit_3", "textEdit_4"})
        QVERIFY(child<QTextEdit>(w, name)->isReadOnly());
    // Building the launcher must not prompt for anything.
    QVERIFY(stub.calls.isEmpty());
}

void TestMainWindow::panels_data()
{
    // Each row gives a panel's object name, its plain text split into paragraphs, and its red
    // fragments in document order.
    QTest::addColumn<QString>("panel");
    QTest::addColumn<QStringList>("paragraphs");
    QTest::addColumn<QStringList>("red"); ///< texts shown in red; the first one is the bold title

    QTest::newRow("cell extraction")
        << "textEdit"
        << QStringList{"《相同结构xlsx中单元格提取》",
                       "需求1：提取同文件夹内多个相同结构的电子表格中特定单元格（如单位名称、合计、数量等）数据并汇总到新表。",
                       "需求2：提取同文件夹内多个相同结构的电子表格中特定单元格（最多3个筛选条件）数据并汇总到新表。",
                       "操作1-2：【浏览目录】→【填写提取单元格名称,由英文逗号分开,只支持单个字母,不区分大小写,请按正确格式填写( 如 C6,i8,h99 )】→（添加最多3个筛选条件）【选择第几个工作表】→【开始提取】→【提取结果 输出为xlsx】",
                       "需求3：汇总同文件夹内多个相同结构的电子表格中汇总列数据到新表。",
                       "操作3：【浏览目录】→【填写提取单元格名称,第1个为标识】→【填写汇总列名】→【选择第几个工作表】→【开始汇总】→【输出为xlsx】"}
        << QStringList{"《相同结构xlsx中单元格提取》", "操作1-2：", "操作3："};
    QTest::newRow("two tables")
        << "textEdit_3"
        << QStringList{"《两表查找》",
                       "需求1：查找两表(A表B表)不同数据行，(输出A表相同、A表不同、B表相同、B表不同四张表)。",
                       "操作1：【加载A表和B表】→【设置A表和B表 比较标签】→【（根据比较标签）开始查找两表不同】→【输出四张表】",
                       "需求2：在\"查找表B表\"中查找，返回多列数据插入到\"操作表A表\"左侧，并生成以A表为基础的新表(模拟VLOOKUP函数)。",
                       "操作2：【加载A表和B表】→【设置A表查找标签1（可添加A表条件）】→【设置B表比对标签2（可添加B表条件）】→【设置B表返回标签3（可返回多列！）】→【选择 重复时返回-全部/首行/末行】→【查找并输出结果表】"}
        << QStringList{"《两表查找》", "操作1：", "操作2："};
    QTest::newRow("merge")
        << "textEdit_4"
        << QStringList{"《电子表格文件合并》", "需求：合并文件夹内多个相同结构的电子表格的数据为一个总表。",
                       "操作：【设置标签行、数据行】→【浏览表格文件合并采集表模板（选择一个xlsx作为模板）】→【新增表格文件合并采集表模板】→【选择合并模板】→【浏览合并文件所在的目录】→【确定合并表格文件】"}
        << QStringList{"《电子表格文件合并》", "操作："};
}

void TestMainWindow::panels()
{
    QFETCH(QString, panel);
    QFETCH(QStringList, paragraphs);
    QFETCH(QStringList, red);

    PromptsStub stub;
    MainWindow w(stub);
    const QTextEdit *edit = w.findChild<QTextEdit *>(panel);
    QVERIFY(edit);
    // Each paragraph is one block, so splitting the plain text on newlines gives the paragraphs.
    QCOMPARE(edit->toPlainText().split(QLatin1Char('\n')), paragraphs);

    // Collect the red fragments; the title must be bold as well.
    QStringList redTexts;
    bool titleBold = false;
    // Walks every fragment of every block; a fragment is a run of identical format, so a red span
    // counts as one entry even when it continues in a bold or plain part.
    for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            // Only exact rgb(255, 0, 0) counts; other shades of red are not collected.
            if (f.charFormat().foreground().color() == QColor(255, 0, 0)) {
                redTexts << f.text();
                // The bold check uses the fragment equal to the first red text; if that text
                // appears twice, the later fragment decides.
                if (f.text() == red.first())
                    titleBold = f.charFormat().fontWeight() > QFont::Normal;
            }
        }
    }
    QCOMPARE(redTexts, red);
    QVERIFY(titleBold);
}

void TestMainWindow::aboutPanel()
{
    PromptsStub stub;
    MainWindow w(stub);
    const QString about = child<QTextEdit>(w, "textEdit_2")->toPlainText();
    // Only the presence of each word is checked, so the rest of the text may change freely.
    for (const char *word : {".xls", ".xlsx", ".et", "公式", "宏", "脚本"})
        QVERIFY2(about.contains(QString::fromUtf8(word)), word);
}

void TestMainWindow::secondClickRaisesWindow()
{
    PromptsStub stub;
    FakeTools tools;
    MainWindow w(stub);
    w.setToolFactories(tools.factories());

    w.btTool2_Click();
    // QPointer clears itself when the widget is destroyed, which lets the test observe the
    // deletion after the close below.
    QPointer<QWidget> first = w.win2biaoFind.get();
    QVERIFY(first && first->isVisible());
    // No parent means an independent top-level window, not a child of the launcher.
    QVERIFY(!first->parent());
    // An open window, minimised or not, comes back with what it holds.
    first->showMinimized();
    w.btTool2_Click();
    QCOMPARE(w.win2biaoFind.get(), first.data());
    QVERIFY(first->isVisible());
    QVERIFY(!(first->windowState() & Qt::WindowMinimized));
    // Still one window made: the second click reused the open window instead of building another.
    QCOMPARE(tools.made[1], 1);
    // A closed one is replaced by a fresh window.
    first->close();
    w.btTool2_Click();
    QVERIFY(!first); // destroyed with whatever it held
    // tool2_2 is the second window from factory 1, so the closed one was replaced.
    QCOMPARE(w.win2biaoFind->objectName(), QStringLiteral("tool2_2"));
    QVERIFY(w.win2biaoFind->isVisible());
    // Opening tool 2 twice never creates the other two tools.
    QVERIFY(!w.winDuobiao && !w.winXlsHebing);
    QVERIFY(stub.calls.isEmpty());
}

void TestMainWindow::threeToolsSideBySide()
{
    PromptsStub stub;
    FakeTools tools;
    MainWindow w(stub);
    w.setToolFactories(tools.factories());

    // Clicking the real buttons covers their connections, not just the slots called directly
    // elsewhere.
    child<QPushButton>(w, "btTool1")->click();
    child<QPushButton>(w, "btTool2")->click();
    child<QPushButton>(w, "btTool3")->click();
    QCOMPARE(w.winDuobiao->objectName(), QStringLiteral("tool1_1"));
    QCOMPARE(w.win2biaoFind->objectName(), QStringLiteral("tool2_1"));
    QCOMPARE(w.winXlsHebing->objectName(), QStringLiteral("tool3_1"));
    for (QWidget *tool : {w.winDuobiao.get(), w.win2biaoFind.get(), w.winXlsHebing.get()}) {
        QVERIFY(tool->isVisible());
        // All three are shown at once and none is modal, so none blocks the others.
        QVERIFY(!tool->isModal());
    }
}

void TestMainWindow::closingAToolKeepsTheRest()
{
    PromptsStub stub;
    FakeTools tools;
    MainWindow w(stub);
    // If closing a tool ended the program, this lambda would fail the test instead of ending the
    // test runner.
    w.setProcessEnd([] { QFAIL("closing a tool window must not end the program"); });
    w.setToolFactories(tools.factories());
    w.show();
    w.btTool1_Click();
    w.btTool2_Click();
    w.btTool3_Click();

    // close() returns true only when the window accepted the close event.
    QVERIFY(w.win2biaoFind->close());
    QVERIFY(w.isVisible());
    QVERIFY(w.winDuobiao->isVisible());
    QVERIFY(w.winXlsHebing->isVisible());
    QVERIFY(stub.calls.isEmpty());
    // A closed window can be opened again from its button.
    w.btTool2_Click();
    QVERIFY(w.win2biaoFind->isVisible());
    // Hidden before returning so cleanup finds no visible window.
    w.hide();
}

void TestMainWindow::missingToolDoesNothing()
{
    PromptsStub stub;
    FakeTools tools;
    MainWindow w(stub);
    MainWindow::ToolFactories f = tools.factories();
    // A null factory for tool 1: clicking its button must create nothing and prompt nothing.
    f.duobiao = nullptr;
    w.setToolFactories(f);
    w.btTool1_Click();
    QVERIFY(!w.winDuobiao);
    QVERIFY(stub.calls.isEmpty());
}

void TestMainWindow::realTwoTableWindow()
{
    PromptsStub stub;
    MainWindow w(stub);
    // Real factories this time, so the launcher opens the actual two-table window.
    w.setToolFactories(toolFactories(stub));
    w.btTool2_Click();
    auto *tool = qobject_cast<twotable::Win2biaoFind *>(w.win2biaoFind.get());
    QVERIFY(tool);
    QVERIFY(tool->isVisible());
    QVERIFY(!tool->parent());
    QCOMPARE(tool->windowTitle(), QStringLiteral("两表查找(模拟VLOOKUP函数)"));
    // The window got the launcher's prompts.
    tool->btDaoruAbiao_Click();
    QCOMPARE(stub.count(Kind::Question), 1);
    QCOMPARE(stub.calls[0].parent, tool);
}

void TestMainWindow::closeAnsweredNo()
{
    PromptsStub stub;
    FakeTools tools;
    int ends = 0;
    MainWindow w(stub);
    w.setProcessEnd([&] { ++ends; });
    w.setToolFactories(tools.factories());
    w.show();
    w.btTool1_Click();
    w.btTool2_Click();
    w.btTool3_Click();

    // The stub answers the coming confirmation with no.
    stub.answer(false);
    // close() returns false because the launcher ignored the close event after the no.
    QVERIFY(!w.close());

    QCOMPARE(stub.calls.size(), 1);
    QCOMPARE(stub.calls[0].kind, Kind::Question);
    QCOMPARE(stub.calls[0].parent, &w);
    QCOMPARE(stub.calls[0].title, QStringLiteral("确认退出"));
    QCOMPARE(stub.calls[0].text, QStringLiteral("确定要退出吗？所有打开的工具窗口将一并关闭。"));
    QCOMPARE(ends, 0);
    QVERIFY(w.isVisible());
    for (QWidget *tool : {w.winDuobiao.get(), w.win2biaoFind.get(), w.winXlsHebing.get()})
        QVERIFY(tool->isVisible());
    // Still tool2_1, so refusing to exit did not rebuild any tool window.
    QCOMPARE(w.win2biaoFind->objectName(), QStringLiteral("tool2_1"));
    w.hide();
}

void TestMainWindow::closeAnsweredYes()
{
    PromptsStub stub;
    FakeTools tools;
    int ends = 0;
    MainWindow w(stub);
    w.setProcessEnd([&] { ++ends; });
    w.setToolFactories(tools.factories());
    w.show();
    w.btTool2_Click();

    stub.answer(true);
    w.close();
    // A yes calls the process end exactly once.
    QCOMPARE(ends, 1);
    QCOMPARE(stub.calls.size(), 1); // no further question, the tool window is not asked
    // Resetting the launcher's pointer gets rid of the tool window, so it does not outlive the
    // test into cleanup's check for open windows.
    w.win2biaoFind.reset();
}

void TestMainWindow::tutorial_data()
{
    // present: whether the tutorial file exists; opens: what the stub reports for opening it.
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("opens");
    QTest::newRow("document in the working directory") << true << true;
    QTest::newRow("document missing, viewer fails") << false << false;
}

void TestMainWindow::tutorial()
{
    QFETCH(bool, present);
    QFETCH(bool, opens);
    // dir is declared before in, so the working directory is restored before the temporary
    // directory is removed.
    QTemporaryDir dir;
    const QString rel = QStringLiteral("lib/《Quorvane(Tamsel)V1.0》教程.pdf");
    if (present) {
        QVERIFY(QDir(dir.path()).mkpath("lib"));
        QFile f(QDir(dir.path()).filePath(rel));
        // An empty file is enough; only its path is checked.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    InDir in(dir.path());
    PromptsStub stub;
    // The stub returns this as the result of the document opening.
    stub.documentOpens = opens;
    MainWindow w(stub);
    child<QPushButton>(w, "btJiaocheng")->click();

    QCOMPARE(stub.calls.size(), 1); // the opening only: no message either way
    QCOMPARE(stub.calls[0].kind, Kind::OpenDocument);
    // The path passed to the opener comes from runtimeFile; when the file exists it must resolve
    // to the copy in the working directory.
    QCOMPARE(stub.calls[0].text, toolscommon::runtimeFile(rel));
    if (present)
        QCOMPARE(stub.calls[0].text, QDir(dir.path()).absoluteFilePath(rel));
}

void TestMainWindow::iconFromWorkingDirectory()
{
    QTemporaryDir dir;
    PromptsStub stub;
    {
        InDir in(dir.path()); // no icon here nor beside the test program
        MainWindow w(stub);
        // With no icon file found, the window either has no icon or the application's default.
        QVERIFY(w.windowIcon().isNull() || w.windowIcon().cacheKey() == QApplication::windowIcon().cacheKey());
    }
    // PELMIX_SOURCE_DIR is a build macro giving the source tree, where the icon is kept.
    QVERIFY(QFile::copy(QStringLiteral(PELMIX_SOURCE_DIR "/app/icon/tavo.ico"), QDir(dir.path()).filePath("tavo.ico")));
    InDir in(dir.path());
    MainWindow w(stub);
    QVERIFY(!w.windowIcon().isNull());
    QVERIFY(!w.windowIcon().availableSizes().isEmpty());
    // A tool window built in the same directory also picks up the icon.
    twotable::Win2biaoFind tool(stub);
    QVERIFY(!tool.windowIcon().isNull());
}

void TestMainWindow::processEndSteps_data()
{
    QTest::addColumn<bool>("blockTerm");
    // signal is the signal expected to end the child; 0 on systems without signals, where the test
    // skips.
    QTest::addColumn<int>("signal");
#ifdef Q_OS_UNIX
    QTest::newRow("termination request ends it") << false << int(SIGTERM);
    QTest::newRow("blocked request: killed after the wait") << true << int(SIGKILL);
#else
    QTest::newRow("no signals here") << false << 0;
#endif
}

void TestMainWindow::processEndSteps()
{
#ifdef Q_OS_UNIX
    QFETCH(bool, blockTerm);
    QFETCH(int, signal);
    // The child runs the ending routine and the parent checks how it ended; fork returns 0 in the
    // child and the child's pid in the parent.
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        std::signal(SIGTERM, SIG_DFL); // as in the program: the test framework catches it
        // With SIGTERM blocked, the termination request cannot end the child, so only the later
        // SIGKILL can.
        if (blockTerm) {
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            sigprocmask(SIG_BLOCK, &set, nullptr);
        }
        kill_current_process();
    }
    int status = 0;
    // waitpid blocks until the child ends; WIFSIGNALED is true only for an end by signal, not a
    // normal exit.
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), signal);
#else
    QSKIP("the process end is checked through signals");
#endif
}

// Qt's own texts (the standard buttons of every message box) in Chinese when
// the translation is found in one of the folders; unchanged without it.
void TestMainWindow::qtTranslation()
{
    // Translated again at each call, so it reflects whichever translators are installed at that
    // moment.
    const auto yes = [] { return QCoreApplication::translate("QPlatformTheme", "&Yes"); };
    QTemporaryDir empty;
    // An empty path and an empty folder hold no translation, so installation fails and the text
    // stays English.
    QVERIFY(!installQtTranslation(*qApp, {QString(), empty.path()}));
    QCOMPARE(yes(), QStringLiteral("&Yes"));
    // The program's own folder is one of the default search folders.
    QVERIFY(qtTranslationDirs().contains(QCoreApplication::applicationDirPath()));

    const QString qm = QStringLiteral("/qtbase_zh_CN.qm");
    const QString installed = QLibraryInfo::location(QLibraryInfo::TranslationsPath) + qm;
    // Without the system's Chinese catalogue there is nothing to copy, so the rest is skipped.
    if (!QFile::exists(installed))
        QSKIP("Qt's Chinese translation (qttranslations5-l10n) is not installed");
    // A copy beside the program is found after a folder without one.
    QTemporaryDir beside;
    QVERIFY(QFile::copy(installed, beside.path() + qm));
    // The folder without the file comes first; the search must go on to the second folder and
    // install from there.
    QVERIFY(installQtTranslation(*qApp, {empty.path(), beside.path()}));
    // On failure the message shows the text actually returned.
    QVERIFY2(yes() != QStringLiteral("&Yes"), qPrintable(yes()));
}

void TestMainWindow::toolWindowKeys_data()
{
    QTest::addColumn<int>("tool");
    // The value is the index passed to showTool.
    QTest::newRow("cells") << 0;
    QTest::newRow("two tables") << 1;
    QTest::newRow("merge") << 2;
}

// Esc and Enter, as a user presses them in a real tool window: Esc keeps the
// window (and its tables) open, and Enter in a text box presses no button,
// not even the one clicked last.
void TestMainWindow::toolWindowKeys()
{
    QFETCH(int, tool);
    PromptsStub stub;
    std::unique_ptr<QWidget> w = showTool(tool, stub);
    QVERIFY(w);

    const QList<QPushButton *> buttons = w->findChildren<QPushButton *>();
    QVERIFY(!buttons.isEmpty());
    // In a dialog, Enter presses a default or auto-default button; neither property may be set on
    // any button.
    for (const QPushButton *b : buttons)
        QVERIFY2(!b->autoDefault() && !b->isDefault(), qPrintable(b->objectName()));

    QLineEdit *box = nullptr;
    // Keeps the last visible, enabled edit named txt... in findChildren order, skipping txtShuZuA.
    for (QLineEdit *edit : w->findChildren<QLineEdit *>())
        if (edit->isVisible() && edit->isEnabled() && edit->objectName().startsWith(QLatin1String("txt"))
            && edit->objectName() != QLatin1String("txtShuZuA"))
            box = edit;
    QVERIFY(box);
    QPushButton *last = buttons.last();
    // The last button is clicked first so it would be the one Enter presses; the count after it is
    // the baseline, since the click may prompt by itself.
    QTest::mouseClick(last, Qt::LeftButton);
    const int calls = stub.calls.size();
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Enter);
    // An unchanged count means neither Enter key pressed a button that prompts.
    QCOMPARE(stub.calls.size(), calls);

    // Escape goes both to the focused box and to the window itself, covering both routes to
    // closing.
    QTest::keyClick(box, Qt::Key_Escape);
    QTest::keyClick(w.get(), Qt::Key_Escape);
    // Lets any queued close or hide run before visibility is checked.
    QCoreApplication::processEvents();
    QVERIFY(w->isVisible());
    // The title bar's close still closes it.
    QVERIFY(w->close());
    QVERIFY(!w->isVisible());
}

/// The buttons of `w` and their Alt mnemonics; each must have one of its own.
static void verifyOwnMnemonics(const QWidget &w)
{
    QSet<QString> seen;
    for (const QPushButton *b : w.findChildren<QPushButton *>()) {
        // mnemonic() gives the &-marked letter as a key sequence, for example "(&H)" becomes
        // Alt+H; a text without & gives an empty sequence and fails the Alt+ check.
        const QString key = QKeySequence::mnemonic(b->text()).toString();
        // QVERIFY2 here returns from this helper only; the failure is already recorded when the
        // caller continues.
        QVERIFY2(key.startsWith(QStringLiteral("Alt+")), qPrintable(b->objectName()));
        QVERIFY2(!seen.contains(key), qPrintable(b->objectName() + " repeats " + key));
        seen.insert(key);
    }
}

void TestMainWindow::toolWindowKeyboard_data()
{
    QTest::addColumn<int>("tool");
    QTest::addColumn<QString>("first");   ///< the input focused at start
    QTest::addColumn<QString>("textBox"); ///< a text box that Tab leaves
    QTest::addColumn<int>("altKey");      ///< a button's Alt letter...
    QTest::addColumn<int>("prompt");      ///< ...and the prompt its click shows
    // For example, Alt+B on the cells window must lead to a directory prompt.
    QTest::newRow("cells") << 0 << "txtShuzu" << "txtJsJilu" << int(Qt::Key_B) << int(Kind::ExistingDirectory);
    QTest::newRow("two tables") << 1 << "spinBoxAbN1" << "txtAbiaoTiaojian" << int(Qt::Key_A) << int(Kind::Question);
    QTest::newRow("merge") << 2 << "spinBoxHB1" << "txtXlsMBLbs" << int(Qt::Key_T) << int(Kind::Question);
}

// As a keyboard user meets a tool window: the first input has the focus,
// every button has an Alt letter of its own that presses it, and Tab leaves
// a text box without typing into it.
void TestMainWindow::toolWindowKeyboard()
{
    QFETCH(int, tool);
    QFETCH(QString, first);
    QFETCH(QString, textBox);
    QFETCH(int, altKey);
    QFETCH(int, prompt);
    PromptsStub stub;
    std::unique_ptr<QWidget> w = showTool(tool, stub);
    QVERIFY(w);

    // Right after activation the focus must already be on the named first input.
    QCOMPARE(QApplication::focusWidget()->objectName(), first);
    verifyOwnMnemonics(*w);

    // The Alt letter is sent to the window, as a user presses it anywhere in it.
    QTest::keyClick(w.get(), Qt::Key(altKey), Qt::AltModifier);
    QTRY_VERIFY(!stub.calls.isEmpty()); // a mnemonic shows the press before it clicks
    // The first recorded prompt shows which button the letter pressed.
    QCOMPARE(int(stub.calls.first().kind), prompt);

    QWidget *box = child<QWidget>(*w, textBox);
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != box);
    // Tab must move the focus and not insert a tab character into the box.
    QCOMPARE(text(*w, textBox).contains(QLatin1Char('\t')), false);
    w->close();
}

// The launcher: its descriptions take no focus, so Tab goes from button to
// button, and each button has an Alt letter of its own.
void TestMainWindow::launcherKeyboard()
{
    PromptsStub stub;
    MainWindow w(stub);
    w.show();
    QApplication::setActiveWindow(&w);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    for (const char *name : {"textEdit", "textEdit_2", "textEdit_3", "textEdit_4"})
        QCOMPARE(child<QTextEdit>(w, name)->focusPolicy(), Qt::NoFocus);
    verifyOwnMnemonics(w);
    QSet<QString> visited;
    for (int i = 0; i < 4; ++i) {
        // Before anything has focus, the first Tab goes to the window itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        QVERIFY(qobject_cast<QPushButton *>(now));
        visited.insert(now->objectName());
    }
    // Four distinct names after four presses: Tab visits all four buttons without repeating one.
    QCOMPARE(visited.size(), 4);
    w.hide();
}

// At the launcher's size every description shows whole, without a scroll bar.
void TestMainWindow::descriptionsNeedNoScrolling()
{
    PromptsStub stub;
    MainWindow w(stub);
    w.show();
    // After exposure, one more event round lets the layout settle before scroll ranges are read.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
    for (const char *name : {"textEdit", "textEdit_3", "textEdit_4"}) {
        const QTextEdit *description = child<QTextEdit>(w, QString::fromLatin1(name));
        // A vertical scroll bar maximum of 0 means the whole text fits; textEdit_2 is not checked.
        QVERIFY2(description->verticalScrollBar()->maximum() == 0, name);
    }
    w.hide();
}

namespace {

/// The visible widgets that `layout` places, its nested layouts' included.
void laidOutWidgets(const QLayout &layout, QList<const QWidget *> &out)
{
    // Visible widget items are collected; hidden widgets and spacers are skipped, and nested
    // layouts are searched recursively.
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem *item = layout.itemAt(i);
        if (const QWidget *widget = item->widget(); widget && widget->isVisible())
            out << widget;
        else if (const QLayout *inner = item->layout())
            laidOutWidgets(*inner, out);
    }
}

/// What a layout of `window` does wrong: the widgets it lays over each
/// other, and those it gives less room than their text needs.
QStringList layoutFaults(const QWidget &window)
{
    QStringList found;
    const auto where = [](const QWidget *w) {
        return QStringLiteral("%1 (%2,%3 %4x%5)").arg(w->objectName()).arg(w->x()).arg(w->y()).arg(w->width()).arg(
            w->height());
    };
    // Every descendant and the window itself may own a layout, so all are checked.
    QList<const QWidget *> owners = window.findChildren<const QWidget *>();
    owners << &window;
    for (const QWidget *owner : owners) {
        // A main window's own layout holds its central widget alone.
        if (!owner->layout() || !owner->isVisible() || qobject_cast<const QMainWindow *>(owner))
            continue;
        QList<const QWidget *> placed;
        laidOutWidgets(*owner->layout(), placed);
        // Each pair is compared once, j after i, so 4 widgets give 6 comparisons;
        // QRect::intersects needs real overlap, so edges that only touch pass.
        for (int i = 0; i < placed.size(); ++i) {
            const QWidget *w = placed[i];
            for (int j = i + 1; j < placed.size(); ++j)
                if (w->geometry().intersects(placed[j]->geometry()))
                    found << where(w) + QStringLiteral(" over ") + where(placed[j]);
            // Texts: labels (wrapping at their width) and buttons.
            QSize need;
            // A wrapped label needs only the height its text takes at its current width, so its
            // width is never reported as cut; a label without wrapping needs its minimum size
            // hint.
            if (const auto *label = qobject_cast<const QLabel *>(w); label && !label->text().isEmpty())
                need = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->minimumSizeHint();
            else if (qobject_cast<const QAbstractButton *>(w))
                need = w->minimumSizeHint();
            // Widgets that are neither labels nor buttons keep the default QSize of -1 by -1,
            // which never triggers a report.
            if (w->width() < need.width() || w->height() < need.height())
                found << where(w) + QStringLiteral(" cut, needs %1x%2").arg(need.width()).arg(need.height());
        }
    }
    return found;
}

} // namespace

void TestMainWindow::laidOutWholeAtAnySize_data()
{
    QTest::addColumn<int>("tool"); // -1: the launcher
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("fontScale"); // larger fonts, as a display set to 150 % gives them
    // 4 windows times 2 font scales times 6 sizes give 48 rows, named for example "cells 900x500
    // font x1.5".
    const QSize sizes[] = {{1366, 768}, {1100, 620}, {900, 500}, {700, 420}, {1800, 400}, {500, 900}};
    for (int tool = -1; tool < 3; ++tool)
        for (double fontScale : {1.0, 1.5})
            for (const QSize &size : sizes)
                QTest::addRow("%s %dx%d font x%.1f",
                              tool < 0 ? "launcher" : tool == 0 ? "cells" : tool == 1 ? "two tables" : "merge",
                              size.width(), size.height(), fontScale)
                    << tool << size << fontScale;
}

// Whatever size the window is given (a small or scaled screen, the user's
// dragging), its controls never lie over each other and every text has the
// room it needs: the content shrinks down to its minimum at that width, then
// scrolls.
void TestMainWindow::laidOutWholeAtAnySize()
{
    QFETCH(int, tool);
    QFETCH(QSize, size);
    QFETCH(double, fontScale);
    const QFont font = QApplication::font();
    // The scope guard restores the application font even when a QVERIFY returns early.
    const auto restore = qScopeGuard([&] { QApplication::setFont(font); });
    QFont larger = font;
    larger.setPointSizeF(font.pointSizeF() * fontScale);
    // The font is set before the window is built, so every widget starts with the larger font.
    QApplication::setFont(larger);
    PromptsStub stub;
    std::unique_ptr<QWidget> w;
    if (tool < 0) {
        w = std::make_unique<MainWindow>(stub);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    } else {
        w = showTool(tool, stub);
        QVERIFY(w);
    }
    w->resize(size);
    QCoreApplication::processEvents();
    // A second round handles layout requests posted while the first round processed the resize.
    QCoreApplication::processEvents();
    const QStringList found = layoutFaults(*w);
    // The failure message lists every overlap and cut widget with its position and size.
    QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1String(", "))));
    w->close();
}

// QTEST_MAIN supplies main with a QApplication; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
