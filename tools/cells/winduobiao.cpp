#include "winduobiao.h"
#include "outputfile.h"

#include "ui_winduobiao.h"

#include "cells/export.h"
#include "core/filenames.h"
#include "cells/extract.h"
#include "cells/folder.h"
#include "cells/summary.h"
#include "core/workbooks.h"
#include "common/drops.h"
#include "common/keyboard.h"
#include "common/background.h"
#include "common/look.h"
#include "common/paths.h"
#include "common/screenfit.h"
#include "common/prompts.h"
#include "common/valueview.h"
#include "xlsxwriter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QCloseEvent>
#include <QThread>



namespace cells {

namespace {

// One look for the condition check boxes, the "忽略空值" boxes and the
// radio buttons, so a ticked choice stands out in the grey blocks.
const char kChoiceSheet[] = "QCheckBox, QRadioButton {color: rgb(0, 0, 0);}\n"
                            "QCheckBox:checked, QRadioButton:checked "
                            "{color: rgb(0, 0, 255); background-color: rgb(255, 230, 255);}";

} // namespace

WinDuobiao::WinDuobiao(toolscommon::Prompts &prompts, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui_FrameCells>()), m_prompts(prompts)
{
    ui->setupUi(this);
    setWindowIcon(toolscommon::windowIcon());
    toolscommon::fitToScreen(this);
    applyLook();
    toolscommon::guardDialogKeys(this);
    toolscommon::settleKeyboard(this, ui->txtShuzu);
    connect_loaded();
    toolscommon::acceptDrops(this, toolscommon::DropKind::Folder,
                             [this](const QString &folder) { browseFolder(folder); });
    ui_loaded();
}

WinDuobiao::~WinDuobiao() = default;

void WinDuobiao::closeEvent(QCloseEvent *event)
{
    // A result not exported since it was shown is the user's work: closing asks first.
    if (!toolscommon::mayClose(this, m_prompts, m_unexported && m_model && m_model->rowCount() > 0)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void WinDuobiao::applyLook()
{
    toolscommon::styleButtons({ui->btBrowsHBDir, ui->btClearHBfiles, ui->btStartHeBing, ui->btStartHuizong,
                               ui->btDaochuXls},
                              QStringLiteral("rgb( 255, 0,0)"));
    const QString choice = QString::fromUtf8(kChoiceSheet);
    for (QWidget *w : std::initializer_list<QWidget *>{
             ui->cbTiaojian11, ui->cbTiaojian22, ui->cbTiaojian33, ui->cbNoKong11, ui->cbNoKong22, ui->cbNoKong33,
             ui->rbAnZishu11, ui->rbAnZishu22, ui->rbAnZishu33, ui->rbAnShuzhi11, ui->rbAnShuzhi22, ui->rbAnShuzhi33})
        w->setStyleSheet(choice);
    // The controls below keep the height they need; the help box and the log
    // above take all the rest, so more of the help shows without scrolling.
    ui->verticalLayout_Bands->setStretch(0, 1);
    ui->verticalLayout_Bands->setStretch(1, 0);
    // The help box's wish is no height at all (Ignored); beside the folder
    // label, which wraps, its panel is laid out height-for-width, and there
    // the layout takes wishes for minimums: on a small screen the rows below
    // would be laid over the help box. As a height-for-width item its wish is
    // its own minimum height.
    QSizePolicy help = ui->textEdit->sizePolicy();
    help.setHeightForWidth(true);
    ui->textEdit->setSizePolicy(help);
}

void WinDuobiao::connect_loaded()
{
    // While a run goes on, the window's buttons do nothing.
    const auto on = [this](QPushButton *button, void (WinDuobiao::*handler)()) {
        toolscommon::connectWhenIdle(button, &QPushButton::clicked, this, handler);
    };
    on(ui->btBrowsHBDir, &WinDuobiao::btBrowsHBDir_Click);
    on(ui->btClearHBfiles, &WinDuobiao::btClearHBfiles_Click);
    on(ui->btStartHeBing, &WinDuobiao::btStartHeBing_Click);
    on(ui->btStartHuizong, &WinDuobiao::btStartHuizong_Click);
    on(ui->btDaochuXls, &WinDuobiao::btDaochuXls_Click);
}

void WinDuobiao::ui_loaded()
{
    ui->tbHBDirName->setText(QString());
    ui->txtShuzu->setText(QString());
    ui->tbHBDirFilNums->setText(QStringLiteral("0"));
    ui->tbHBDirFilNums2->setText(QStringLiteral("0"));
    m_log.clear();
    showLog(false);
}

void WinDuobiao::showLog(bool settle)
{
    toolscommon::showLog(ui->txtJsJilu, m_log);
    if (settle) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
}

void WinDuobiao::clearResult()
{
    ui->tableViewTongji->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
    ui->tbHBDirFilNums2->setText(QStringLiteral("0"));
}

void WinDuobiao::showUnexpected(const std::exception &e)
{
    m_prompts.critical(this, toolscommon::errorTitle(), sheets::describeFailure(e));
}

void WinDuobiao::btClearHBfiles_Click()
{
    ui->txtShuzu->clear();
}

void WinDuobiao::btBrowsHBDir_Click()
{
    browseFolder(QString());
}

void WinDuobiao::browseFolder(const QString &dropped)
{
    if (m_running)
        return;
    // The folder, its workbooks and the result shown (with the user's edits)
    // stay until another folder has been listed: a cancelled dialog or scan
    // only says so in the log.
    m_log = QStringLiteral("<br/>浏览目录……<br/><br/>");
    showLog(true);

    const QString folder = !dropped.isEmpty() ? dropped
                                              : m_prompts.existingDirectory(
                                                    nullptr, QStringLiteral("选取xlsx文件所在的文件夹"), QString());
    if (folder.isEmpty()) {
        m_log += QStringLiteral("已取消浏览目录。<br/><br/>");
        showLog(true);
        return;
    }
    try {
        using Scan = std::pair<QStringList, std::vector<core::Skipped>>;
        std::optional<Scan> found = toolscommon::runInBackground<Scan>(
            this, QStringLiteral("正在浏览目录……"), [folder](const core::Progress &) {
                Scan scan;
                // Folders not listed and names that cannot be opened go to the log.
                scan.first = core::findWorkbooks(folder, &scan.second);
                return scan;
            });
        if (!found) {
            m_log += QStringLiteral("已取消浏览目录。<br/><br/>");
            showLog(false);
            return;
        }
        clearResult();
        ui->tbHBDirName->setText(folder);
        filesList = std::move(found->first);
        ui->tbHBDirFilNums->setText(QString::number(filesList.size()));
        m_log += scanLog(folder, filesList);
        for (const core::Skipped &s : found->second)
            m_log += core::skippedText(s).toHtmlEscaped() + QStringLiteral("<br/>");
        showLog(false);
    } catch (const std::exception &e) {
        showUnexpected(e);
    }
}

RunResult WinDuobiao::runWithProgress(const QString &what, const std::function<RunResult(const RunHooks &)> &run)
{
    const int total = filesList.size();
    m_running = true;
    m_log += QStringLiteral("<br/>开始%1：共%2个文件……<br/>").arg(what).arg(total);
    showLog(false);

    toolscommon::RunProgress progress(this, QStringLiteral("正在%1……").arg(what));
    QElapsedTimer sinceLabel;
    sinceLabel.start();

    RunHooks hooks;
    hooks.next = [&](std::int64_t done, std::int64_t all, const QString &path) {
        // The file in hand, as often as the eye can follow.
        if (done == 0 || sinceLabel.elapsed() >= 100) {
            progress.setLabel(QStringLiteral("正在%1：第%2/%3个文件\n%4")
                                  .arg(what)
                                  .arg(done + 1)
                                  .arg(all)
                                  .arg(core::readableName(QFileInfo(path).fileName())));
            sinceLabel.restart();
        }
        return progress.report(done, all);
    };
    hooks.skipped = [&](const Skipped &s) {
        m_log += core::skippedText(s).toHtmlEscaped() + QStringLiteral("<br/>");
        showLog(false);
    };

    RunResult result;
    try {
        result = run(hooks);
    } catch (const std::exception &e) {
        m_running = false;
        showUnexpected(e);
        result = RunResult();
        result.cancelled = true;
        return result;
    }
    m_running = false;

    if (result.cancelled) {
        m_log += QStringLiteral("已取消%1：处理了%2个文件（共%3个），结果未显示。<br/>")
                     .arg(what)
                     .arg(result.workbooks)
                     .arg(total);
    } else {
        m_log += QStringLiteral("%1结束：%2个文件").arg(what).arg(result.workbooks);
        if (!result.skipped.empty())
            m_log += QStringLiteral("，其中%1个无法读取").arg(result.skipped.size());
        m_log += QStringLiteral("。<br/>");
        for (const QString &warning : result.warnings)
            m_log += warning.toHtmlEscaped() + QStringLiteral("<br/>");
    }
    showLog(false);
    return result;
}

void WinDuobiao::showResult(RunResult &result)
{
    clearResult();
    const size_t rows = result.rows.size();
    m_model = toolscommon::showValues(ui->tableViewTongji, result.headers, std::move(result.rows), result.columns);
    ui->tbHBDirFilNums2->setText(QString::number(rows));
    m_unexported = true;
}

void WinDuobiao::btStartHeBing_Click()
{
    if (m_running)
        return;

    ExtractInput input;
    input.folder = ui->tbHBDirName->text();
    input.files = filesList;
    input.cellList = ui->txtShuzu->text();
    input.sheet = ui->spinBoxJiaohuanRowA->value();
    const struct
    {
        QCheckBox *enabled;
        QLineEdit *detail;
        QLineEdit *filter;
        QLineEdit *expression;
        QCheckBox *ignoreEmpty;
        QRadioButton *byValue;
    } blocks[3] = {
        {ui->cbTiaojian11, ui->txtXZname11, ui->txtSXname11, ui->txtBiaodashi11, ui->cbNoKong11, ui->rbAnShuzhi11},
        {ui->cbTiaojian22, ui->txtXZname22, ui->txtSXname22, ui->txtBiaodashi22, ui->cbNoKong22, ui->rbAnShuzhi22},
        {ui->cbTiaojian33, ui->txtXZname33, ui->txtSXname33, ui->txtBiaodashi33, ui->cbNoKong33, ui->rbAnShuzhi33},
    };
    for (size_t i = 0; i < 3; ++i) {
        ConditionBoxes &c = input.conditions[i];
        c.enabled = blocks[i].enabled->isChecked();
        c.detail = blocks[i].detail->text();
        c.filter = blocks[i].filter->text();
        c.expression = blocks[i].expression->text();
        c.ignoreEmpty = blocks[i].ignoreEmpty->isChecked();
        c.byValue = blocks[i].byValue->isChecked();
    }

    // A refused input, a cancelled run and a stop at the condition question
    // leave the result shown before, with the user's edits, as it was.
    ExtractPlan plan;
    const QString refusal = prepareExtraction(input, plan);
    lstColShuzu = plan.cellNames;
    if (!refusal.isEmpty()) {
        m_prompts.critical(this, toolscommon::errorTitle(), refusal);
        return;
    }
    const QStringList files = filesList;
    RunResult result = runWithProgress(
        QStringLiteral("提取"), [&](const RunHooks &hooks) {
            return runExtraction(files, plan, hooks, QThread::idealThreadCount());
        });
    if (result.cancelled)
        return;
    // A cell whose condition cannot be computed counts as not meeting it;
    // most often the condition is mistyped, so the user decides whether the
    // rows found this way are what they want to see.
    if (!result.conditionReports.isEmpty()
        && !m_prompts.question(this, QStringLiteral("条件无法计算"), conditionQuestion(result.conditionReports))) {
        m_log += QStringLiteral("提取结果未显示（条件无法计算）。<br/>");
        showLog(false);
        return;
    }
    showResult(result);
}

void WinDuobiao::btStartHuizong_Click()
{
    if (m_running)
        return;

    SummaryInput input;
    input.files = filesList;
    input.cellList = ui->txtShuzu->text();
    input.letters = ui->txtHuizong->text();
    input.sheet = ui->spinBoxJiaohuanRowA->value();
    SummaryPlan plan;
    const QString refusal = prepareSummary(input, plan);
    lstColShuzu = plan.cellNames;
    if (!refusal.isEmpty()) {
        m_prompts.critical(this, toolscommon::errorTitle(), refusal);
        return;
    }
    const QStringList files = filesList;
    RunResult result = runWithProgress(
        QStringLiteral("汇总"), [&](const RunHooks &hooks) {
            return runSummary(files, plan, hooks, QThread::idealThreadCount());
        });
    if (result.cancelled)
        return;
    if (!result.refusal.isEmpty()) {
        m_prompts.critical(this, toolscommon::errorTitle(), result.refusal);
        return;
    }
    showResult(result);
}

void WinDuobiao::btDaochuXls_Click()
{
    if (m_running)
        return;
    if (!m_model || m_model->rowCount() == 0) {
        m_prompts.about(this, QStringLiteral("不能导出"), QStringLiteral("没有数据，不能导出。"));
        return;
    }
    // What the view shows now, edits included.
    ShownTable shown;
    for (int x = 0; x < m_model->columnCount(); ++x) {
        shown.headers.push_back(m_model->headerLabel(x));
    }
    for (int r = 0; r < m_model->rowCount(); ++r) {
        QStringList texts;
        for (int c = 0; c < m_model->columnCount(); ++c)
            texts << m_model->text(r, c).value_or(QString());
        shown.rows.push_back(std::move(texts));
    }
    const sheets::Table rows = exportRows(ui->tbHBDirName->text(), shown, ui->cbChangshi->isChecked());

    const QString path = toolscommon::askOutputXlsx(m_prompts, this, QStringLiteral("单元格筛选导出为xlsx"),
                                                    QStringLiteral("单元格筛选-"));
    if (path.isEmpty())
        return;
    const QString refusal = sheets::outputRefusal({path}, filesList);
    if (!refusal.isEmpty()) {
        m_prompts.critical(this, toolscommon::errorTitle(), refusal);
        return;
    }
    try {
        toolscommon::RunProgress run(this, QStringLiteral("正在导出……"));
        toolscommon::runInBackground<bool>(
            run,
            [&](const core::Progress &progress) {
                const core::Progress report = toolscommon::throwOnCancel(progress);
                sheets::writeXlsx(path, rows.size(), [&](size_t i, sheets::Row &out) {
                    out = rows[i];
                    if (i % 4096 == 0)
                        report(static_cast<std::int64_t>(i), static_cast<std::int64_t>(rows.size()));
                });
                return true;
            },
            toolscommon::OnCancel::Keep);
    } catch (const toolscommon::RunCancelled &) {
        // The writer left nothing: a file of that name is as it was.
        return;
    } catch (const sheets::SheetError &e) {
        m_prompts.critical(this, toolscommon::errorTitle(), exportFailureMessage(e.path(), e.reason()));
        return;
    } catch (const std::exception &e) {
        showUnexpected(e);
        return;
    }
    m_unexported = false;
    toolscommon::announceOutput(m_prompts, this, QStringLiteral("单元格筛选导出为xlsx"),
                                QStringLiteral("已保存为：") + path, QFileInfo(path).absolutePath());
}

} // namespace cells
