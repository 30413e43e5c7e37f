#include "winxlshebing.h"

#include "ui_winxlshebing.h"

#include "core/filenames.h"
#include "core/workbooks.h"
#include "common/drops.h"
#include "common/keyboard.h"
#include "common/background.h"
#include "common/look.h"
#include "common/paths.h"
#include "common/screenfit.h"
#include "common/prompts.h"
#include "common/valueview.h"
#include "loader.h"
#include "merge/merge.h"
#include "merge/run.h"
#include "core/refusal.h"
#include "outputfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QCloseEvent>
#include <QPushButton>
#include <QStandardItemModel>
#include <QThread>

#include <array>

namespace merge {

namespace {

const QString kCan = QStringLiteral("能");
const QString kCannot = QStringLiteral("不能");

QString html(const QString &s)
{
    return core::readableName(s).toHtmlEscaped();
}

QString errorText(const std::exception &e)
{
    return sheets::describeFailure(e);
}

const QString kChecked = QStringLiteral("已检查[%1]个，共[%2]个表格文件");
const QString kMerged = QStringLiteral("已合并[%1]个，共[%2]个文件");

} // namespace

QList<QStringList> read_table_data(const QTableWidget *table_widget)
{
    QList<QStringList> rows;
    for (int r = 0; r < table_widget->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < table_widget->columnCount(); ++c) {
            const QTableWidgetItem *item = table_widget->item(r, c);
            row << (item ? item->text() : QString());
        }
        rows << row;
    }
    return rows;
}

// Marks a check or merge as running. Its yields let other clicks of the
// window run; those that would change the list or the loaded tables under it
// wait for it to end.
class WinXlsHebing::Busy
{
public:
    explicit Busy(WinXlsHebing &w) : m_flag(w.m_busy), m_alive(w.m_alive) { m_flag = true; }
    ~Busy()
    {
        if (*m_alive)
            m_flag = false;
    }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

private:
    bool &m_flag;
    std::shared_ptr<bool> m_alive;
};

WinXlsHebing::WinXlsHebing(toolscommon::Prompts &prompts, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui_FrameMerge>()), m_prompts(prompts),
      m_alive(std::make_shared<bool>(true))
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    setWindowIcon(toolscommon::windowIcon());
    toolscommon::fitToScreen(this);
    applyLook();
    toolscommon::guardDialogKeys(this);
    toolscommon::settleKeyboard(this, ui->spinBoxHB1);
    connect_loaded();
    toolscommon::acceptDrops(this, toolscommon::DropKind::Folder,
                             [this](const QString &folder) { browseFolder(folder); });
    ui_loaded();
}

WinXlsHebing::~WinXlsHebing()
{
    // A handler may be inside a yield when the launcher replaces this window.
    *m_alive = false;
}

void WinXlsHebing::closeEvent(QCloseEvent *event)
{
    // A template or a checked list is the user's work: closing asks first.
    if (!toolscommon::mayClose(this, m_prompts, HBMBModel || ui->tableWidget->rowCount() > 0)) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void WinXlsHebing::applyLook()
{
    toolscommon::styleButtons({ui->btBrowsHBmb, ui->btAddHBmb, ui->btFreshHBMB, ui->btDelSelHBMB, ui->btBrowsHBDir,
                               ui->btNameShengxu, ui->btNameJiangxu, ui->btMoveUp, ui->btMoveDown,
                               ui->btClearHBfiles, ui->btStartHeBing},
                              QStringLiteral("rgb( 255, 0,0)"));
}

void WinXlsHebing::connect_loaded()
{
    // While a run goes on, the window's buttons do nothing: the run works on
    // the template, the list and the loaded tables they would change.
    const auto on = [this](QPushButton *button, void (WinXlsHebing::*handler)()) {
        toolscommon::connectWhenIdle(button, &QPushButton::clicked, this, handler);
    };
    on(ui->btBrowsHBmb, &WinXlsHebing::btBrowsHBmb_Click);
    on(ui->btBrowsHBDir, &WinXlsHebing::btBrowsHBDir_Click);
    on(ui->btAddHBmb, &WinXlsHebing::btAddHBmb_Click);
    on(ui->btFreshHBMB, &WinXlsHebing::btFreshHBMB_Click);
    on(ui->btDelSelHBMB, &WinXlsHebing::btDelSelHBMB_Click);
    on(ui->btStartHeBing, &WinXlsHebing::btStartHeBing_Click);
    on(ui->btNameShengxu, &WinXlsHebing::btNameShengxu_Click);
    on(ui->btNameJiangxu, &WinXlsHebing::btNameJiangxu_Click);
    on(ui->btClearHBfiles, &WinXlsHebing::btClearHBfiles_Click);
    on(ui->btMoveUp, &WinXlsHebing::btMoveUp_Click);
    on(ui->btMoveDown, &WinXlsHebing::btMoveDown_Click);
    // List cells cannot be selected, and the focus frame goes when a move
    // button takes the focus: tint the current row so the user sees which
    // row the buttons move.
    connect(ui->tableWidget, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previousRow, int) {
                tintRow(previousRow, false);
                tintRow(row, true);
            });
}

void WinXlsHebing::tintRow(int row, bool current)
{
    QTableWidget *list = ui->tableWidget;
    if (row < 0 || row >= list->rowCount())
        return;
    for (int c = 0; c < list->columnCount(); ++c) {
        if (QTableWidgetItem *item = list->item(row, c))
            item->setBackground(current ? QBrush(QColor(204, 232, 255)) : QBrush());
    }
}

void WinXlsHebing::ui_loaded()
{
    QTableWidget *list = ui->tableWidget;
    list->setRowCount(0);
    list->setColumnCount(3);
    list->setHorizontalHeaderLabels({QStringLiteral("文件名"), QStringLiteral("不在模板中的标签"),
                                     QStringLiteral("能否合并")});
    ui->txtXlsMBLbs->clear();
    ui->txtHBmbName->clear();
    ui->tbHBDirName->setText(QString());
    FreshHeBingMB(); // the template's fields and the file count
    txtRecStr.clear();
    showLog();
}

// --- Log ---------------------------------------------------------------------

void WinXlsHebing::showLog()
{
    toolscommon::showLog(ui->txtJsJilu, txtRecStr);
}

void WinXlsHebing::restartLog(const QString &text)
{
    txtRecStr = text;
    showLog();
}

void WinXlsHebing::append(const QString &text)
{
    txtRecStr += text;
    showLog();
}

void WinXlsHebing::yield(bool pause)
{
    const std::shared_ptr<bool> alive = m_alive;
    // Paints only: a click taken here would run in the middle of this handler.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!*alive)
        throw Gone{};
    if (pause)
        QThread::msleep(10);
}

// --- Template ------------------------------------------------------------------

void WinXlsHebing::btBrowsHBmb_Click()
{
    try {
        const int labelR = ui->spinBoxHB1->value();
        const int dataR = ui->spinBoxHB2->value();
        restartLog(QStringLiteral("将根据您填写的第%1行为标签名、第%2行开始为数据 对模板文件进行解析……<br/><br/>")
                       .arg(labelR)
                       .arg(dataR));
        yield();
        if (!m_prompts.question(this, QStringLiteral("确认标签行、数据行"),
                                QStringLiteral("将根据您填写的第%1行为标签名、第%2行开始为数据 对模板文件进行解析。 确定继续吗？")
                                    .arg(labelR)
                                    .arg(dataR))) {
            append(QStringLiteral("已取消操作。<br/><br/>"));
            return;
        }
        const QString path = toolscommon::askWorkbook(m_prompts, this);
        if (path.isEmpty()) {
            append(QStringLiteral("已取消浏览模板文件。<br/><br/>"));
            return;
        }
        Sample sample;
        {
            toolscommon::BusyCursor busy;
            sample = readSample(path, labelR);
        }
        // A workbook that cannot be read gives no labels to replace the
        // ones in the box, which the user may have been correcting by hand.
        if (!sample.failure.isEmpty()) {
            append(html(unreadableSampleText(path, sample.failure))
                   + QStringLiteral("<br/>模板标签和模板名称未改变。<br/><br/>"));
            return;
        }
        ui->txtHBmbName->setText(sample.name);
        m_samplePath = path;
        ui->txtXlsMBLbs->setPlainText(sample.labels.join(QLatin1Char(',')));
        // Without labels the next add stops at the empty label box; the log
        // says why the box stayed empty.
        if (sample.labels.isEmpty())
            append(QStringLiteral("模板文件第%1行没有标签。<br/>").arg(labelR));
        append(QStringLiteral("解析完毕。<br/>请认真检查标签是否合适，新增前可修改标签和模板名称，也可以重新填写行号、重新浏览。<br/><br/>"));
    } catch (const Gone &) {
    }
}

void WinXlsHebing::btAddHBmb_Click()
{
    try {
        // The template there now, and its selection, stay until the new one
        // passes its checks and the user confirms it.
        const QString labelText = cleanLabelText(ui->txtXlsMBLbs->toPlainText());
        const QString name = ui->txtHBmbName->text().trimmed();
        const QString refusal = checkNewTemplate(labelText, name);
        if (!refusal.isEmpty()) {
            // The box's title is the refusal without its full stop.
            m_prompts.critical(this, refusal.chopped(1), refusal);
            return;
        }
        if (!m_prompts.question(this, QStringLiteral("确认新增合并模板"), QStringLiteral("确定新增xls合并采集表模板吗？")))
            return;
        FreshHeBingMB();
        try {
            append(QStringLiteral("<br/>新增合并模板[") + html(name) + QStringLiteral("]……<br/><br/>"));
            yield();
            auto *model = new QStandardItemModel(1, 5, this);
            model->setHorizontalHeaderLabels({QStringLiteral("id"), QStringLiteral("标签行"), QStringLiteral("数据行"),
                                              QStringLiteral("采集表名称"), QStringLiteral("标签")});
            const QStringList cells = {QStringLiteral("1"), QString::number(ui->spinBoxHB1->value()),
                                       QString::number(ui->spinBoxHB2->value()), name, labelText};
            for (int c = 0; c < cells.size(); ++c)
                model->setItem(0, c, new QStandardItem(cells[c]));
            model->insertColumn(0);
            model->setHeaderData(0, Qt::Horizontal, QStringLiteral("选择"));
            HBMBModel = model;
            m_templateSample = m_samplePath;
            QTableView *view = ui->tableViewHBmb;
            view->setModel(model);
            // The style of the other buttons, without their fixed height,
            // so the button fits the 20 px row.
            const QString sheet = toolscommon::buttonStyleSheet(QStringLiteral("rgb( 255, 0,0)"))
                                      .remove(QStringLiteral("height:18px;\n"));
            for (int r = 0; r < model->rowCount(); ++r) {
                // Alt+S selects it; there is one template at a time.
                auto *button = new QPushButton(QStringLiteral(" 选择(&S) "));
                button->setObjectName(QStringLiteral("selHBBt"));
                button->setStyleSheet(sheet);
                connect(button, &QPushButton::clicked, this, [this, r] { selHBBt_click(r); });
                view->setIndexWidget(model->index(r, 0), button);
                // Tab reaches it from its table, not after the window's last button.
                QWidget::setTabOrder(view, button);
            }
            toolscommon::showModel(view, model);
            append(QStringLiteral("<br/>已新增合并模板[") + html(name) + QStringLiteral("]<br/><br/>"));
            m_prompts.information(this, QStringLiteral("已新增合并模板"),
                               QStringLiteral("已新增合并模板[") + name + QLatin1Char(']'));
        } catch (const std::exception &e) {
            m_prompts.critical(this, QStringLiteral("新增合并模板错误"), errorText(e));
        }
    } catch (const Gone &) {
    }
}

void WinXlsHebing::selHBBt_click(int row)
{
    if (m_busy || toolscommon::isRunning(this) || !HBMBModel || row < 0 || row >= HBMBModel->rowCount())
        return;
    ui->tbHBDirFilNums->setText(QStringLiteral("0"));
    const auto cell = [&](int column) { return HBMBModel->index(row, column).data().toString(); };
    const QString id = cell(1);
    const QString labelRow = cell(2);
    const QString dataRow = cell(3);
    const QString name = cell(4);
    const QString labels = cell(5);
    m_template = Template{id, name, labelRow, dataRow, labels, m_templateSample};
    ui->tbHBmbId->setText(id);
    ui->tbHBmbNum1->setText(labelRow);
    ui->tbHBmbNum2->setText(dataRow);
    ui->tbHBmbName->setText(name);
    ui->tbXlsMBLbs->setText(labels);
    clearFileList();
    ui->tbHBDirName->setText(QString());
    ui->tbHBDirFilNums->setText(QStringLiteral("0"));
    restartLog(QStringLiteral("<br/>已选合并模板：<br/>模板id：") + html(id) + QStringLiteral("<br/>模板名称：") + html(name)
               + QStringLiteral("<br/>") + QStringLiteral("模板结构：第") + html(labelRow) + QStringLiteral("行为标签名，第")
               + html(dataRow) + QStringLiteral("行开始为数据。<br/>") + QStringLiteral("模板标签：<br/>") + html(labels)
               + QStringLiteral("<br/>"));
}

void WinXlsHebing::FreshHeBingMB()
{
    QTableView *view = ui->tableViewHBmb;
    if (HBMBModel) {
        for (int r = 0; r < HBMBModel->rowCount(); ++r) {
            if (QWidget *button = view->indexWidget(HBMBModel->index(r, 0))) {
                button->hide();
                button->deleteLater();
            }
        }
    }
    view->setModel(nullptr);
    delete HBMBModel;
    HBMBModel = nullptr;
    m_template.reset();
    ui->tbHBmbId->setText(QString());
    ui->tbHBmbName->setText(QString());
    ui->tbXlsMBLbs->setText(QString());
    ui->tbHBmbNum1->setText(QStringLiteral("0"));
    ui->tbHBmbNum2->setText(QStringLiteral("0"));
    ui->tbHBDirFilNums->setText(QStringLiteral("0"));
}

void WinXlsHebing::btFreshHBMB_Click()
{
    FreshHeBingMB();
}

void WinXlsHebing::btDelSelHBMB_Click()
{
    // There is at most one template: deleting the selected one leaves none,
    // as Refresh does, and says so in the log.
    if (!m_template) {
        m_prompts.critical(this, toolscommon::errorTitle(), chooseTemplateText());
        return;
    }
    const QString name = m_template->name;
    FreshHeBingMB();
    append(QStringLiteral("<br/>已删除合并模板[") + html(name) + QStringLiteral("]<br/><br/>"));
}

// --- File list -----------------------------------------------------------------

QString WinXlsHebing::rowPath(int row) const
{
    const QTableWidgetItem *item = ui->tableWidget->item(row, 0);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void WinXlsHebing::tbadditem(const QString &name, const QString &missing, const QString &verdict,
                             const QString &path, bool fitColumns)
{
    QTableWidget *list = ui->tableWidget;
    const int row = list->rowCount();
    list->insertRow(row);
    const QStringList texts = {name, missing, verdict};
    for (int c = 0; c < texts.size(); ++c) {
        auto *item = new QTableWidgetItem(texts[c]);
        item->setFlags(Qt::ItemIsEnabled);
        if (c == 0) {
            item->setData(Qt::UserRole, path);
            item->setToolTip(path);
        }
        list->setItem(row, c, item);
    }
    if (fitColumns)
        list->resizeColumnsToContents();
}

void WinXlsHebing::clearFileList()
{
    ui->tableWidget->clearContents();
    ui->tableWidget->setRowCount(0);
}

void WinXlsHebing::swapRows(int a, int b)
{
    QTableWidget *list = ui->tableWidget;
    for (int c = 0; c < list->columnCount(); ++c) {
        QTableWidgetItem *x = list->takeItem(a, c);
        QTableWidgetItem *y = list->takeItem(b, c);
        list->setItem(a, c, y);
        list->setItem(b, c, x);
    }
}

void WinXlsHebing::moveCurrentRow(int step)
{
    if (m_busy)
        return;
    QTableWidget *list = ui->tableWidget;
    const int row = list->currentRow();
    const int column = list->currentColumn();
    const int target = row + step;
    if (row < 0 || target < 0 || target >= list->rowCount())
        return;
    swapRows(row, target);
    list->setCurrentCell(target, column);
}

void WinXlsHebing::btMoveUp_Click()
{
    moveCurrentRow(-1);
}

void WinXlsHebing::btMoveDown_Click()
{
    moveCurrentRow(1);
}

void WinXlsHebing::sortList(bool descending)
{
    if (m_busy)
        return;
    QTableWidget *list = ui->tableWidget;
    const int n = list->rowCount();
    std::vector<ListEntry> entries;
    entries.reserve(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
        const QTableWidgetItem *item = list->item(r, 0);
        entries.push_back({item ? item->text() : QString(), rowPath(r)});
    }
    const std::vector<int> order = nameOrder(entries, descending);
    const int currentRow = list->currentRow();
    const int currentColumn = list->currentColumn();

    const int columns = list->columnCount();
    std::vector<std::vector<QTableWidgetItem *>> items(static_cast<size_t>(n));
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < columns; ++c)
            items[static_cast<size_t>(r)].push_back(list->takeItem(r, c));
    }
    int newCurrent = -1;
    for (int r = 0; r < n; ++r) {
        const int from = order[static_cast<size_t>(r)];
        for (int c = 0; c < columns; ++c)
            list->setItem(r, c, items[static_cast<size_t>(from)][static_cast<size_t>(c)]);
        if (from == currentRow)
            newCurrent = r;
    }
    // The current row stays with its workbook, so the move buttons go on
    // acting on the row the user picked.
    if (newCurrent >= 0)
        list->setCurrentCell(newCurrent, currentColumn);
}

void WinXlsHebing::btNameShengxu_Click()
{
    sortList(false);
}

void WinXlsHebing::btNameJiangxu_Click()
{
    sortList(true);
}

void WinXlsHebing::btClearHBfiles_Click()
{
    if (m_busy)
        return;
    if (!m_prompts.question(this, QStringLiteral("确认清空"), QStringLiteral("确定清空所有文件吗？")))
        return;
    clearFileList();
    ui->tbHBDirName->setText(QString());
    ui->tbHBDirFilNums->setText(QStringLiteral("0"));
}

// --- Folder check --------------------------------------------------------------

void WinXlsHebing::btBrowsHBDir_Click()
{
    browseFolder(QString());
}

void WinXlsHebing::browseFolder(const QString &dropped)
{
    if (m_busy)
        return;
    try {
        if (!m_template) {
            m_prompts.critical(this, toolscommon::errorTitle(), chooseTemplateText());
            return;
        }
        Busy busy(*this);
        // The list of the last check, with the order the user gave it, stays
        // until a new check has ended: a cancelled dialog, a refused template
        // or a cancelled check leave it as it was.
        txtRecStr.clear();
        append(QStringLiteral("<br/>浏览目录……<br/><br/>"));
        yield();
        const QString folder = !dropped.isEmpty()
                                   ? dropped
                                   : m_prompts.existingDirectory(
                                         nullptr, QStringLiteral("选取欲合并文件所在的文件夹"), QString());
        if (folder.isEmpty()) {
            append(QStringLiteral("已取消浏览目录。<br/><br/>"));
            yield();
            return;
        }

        CheckPlan plan;
        const QString refusal = prepareCheck(*m_template, ui->cbChangshi2->isChecked(), ui->spinBox82->value(), plan);
        if (!refusal.isEmpty()) {
            m_prompts.critical(this, toolscommon::errorTitle(), refusal);
            return;
        }

        // Ends with the check, before its notice.
        std::optional<toolscommon::RunProgress> progress(std::in_place, this, QStringLiteral("正在检查目录……"));
        struct Row
        {
            QString name;
            QString missing;
            QString path;
            bool mergeable;
        };
        std::vector<Row> rows;
        std::map<QString, sheets::Table> tables;
        const auto take = [&](CheckedWorkbook &w) {
            for (const Misfit &m : w.misfits)
                txtRecStr += misfitLogLine(w.name, m);
            if (w.mergeable()) {
                rows.push_back({w.name, QString(), w.path, true});
                tables[w.path] = std::move(w.table);
            } else {
                rows.push_back({w.name, w.missingText(), w.path, false});
            }
        };
        const std::optional<FolderFiles> listed = toolscommon::runInBackground<FolderFiles>(
            *progress, [folder](const core::Progress &) { return listFolder(folder); });
        FolderFiles found = listed ? *listed : FolderFiles();
        const core::Progress report([&](std::int64_t done, std::int64_t total, const QString &) {
            progress->setLabel(kChecked.arg(done).arg(total));
            return progress->report(done, total);
        });
        const CheckRun run = listed ? runCheck(found, plan, QThread::idealThreadCount(), take, report) : CheckRun();
        progress.reset();
        if (!listed || run.cancelled) {
            // A partial list would merge only part of the folder unnoticed;
            // the list before the check is whole.
            append(QStringLiteral("已取消检查目录，文件列表未改变。<br/><br/>"));
            return;
        }
        clearFileList();
        dicCanHBxls = std::move(tables);
        ui->tbHBDirName->setText(folder);
        for (const Row &row : rows)
            tbadditem(row.name, row.missing, row.mergeable ? kCan : kCannot, row.path, false);
        ui->tableWidget->resizeColumnsToContents();
        for (const core::Skipped &s : run.skipped)
            txtRecStr += html(core::skippedText(s)) + QStringLiteral("<br/><br/>");
        txtRecStr += summaryLog(folder, run.tally);
        ui->tbHBDirFilNums->setText(QString::number(ui->tableWidget->rowCount()));
        showLog();
        m_prompts.information(this, QStringLiteral("浏览目录"),
                              summaryNotice(folder, run.tally, static_cast<int>(run.skipped.size())));
    } catch (const Gone &) {
    } catch (const std::exception &e) {
        m_prompts.critical(this, toolscommon::errorTitle(), errorText(e));
    }
}

// --- Merge -----------------------------------------------------------------------

void WinXlsHebing::btStartHeBing_Click()
{
    if (m_busy)
        return;
    try {
        MergePlan plan;
        const QString refusal = prepareMerge(m_template ? &*m_template : nullptr, ui->cbNoDataRow->isChecked(),
                                             ui->tableWidget->rowCount(), plan);
        if (!refusal.isEmpty()) {
            m_prompts.critical(this, toolscommon::errorTitle(), refusal);
            return;
        }
        // The workbooks to merge, in list order: those whose table the check kept.
        QStringList listed;
        std::vector<MergeItem> items;
        for (int r = 0; r < ui->tableWidget->rowCount(); ++r) {
            listed << rowPath(r);
            const auto it = dicCanHBxls.find(listed.last());
            if (it != dicCanHBxls.end())
                items.push_back({ui->tableWidget->item(r, 0)->text(), &it->second});
        }
        if (!m_prompts.question(this, QStringLiteral("确认合并"),
                                QStringLiteral("将合并可以合并的文件。 确定要合并xls、xlsx或et文件数据吗？")))
            return;
        Busy busy(*this);
        const QString path =
            toolscommon::askOutputXlsx(m_prompts, this, QStringLiteral("合并保存名称"), QStringLiteral("合并"));
        if (path.isEmpty())
            return;
        const QString outputRefusal = sheets::outputRefusal({path}, mergeInputs(*m_template, listed));
        if (!outputRefusal.isEmpty()) {
            m_prompts.critical(this, toolscommon::errorTitle(), outputRefusal);
            return;
        }
        try {
            append(QStringLiteral("<br/>合并保存……<br/><br/>"));
            yield();
            const int total = static_cast<int>(items.size());
            const bool big = total > progressThreshold;
            Merger merger(plan.labels, plan.skipNonNumericSeq);
            bool merged = false;
            {
                toolscommon::RunProgress progress(this, QStringLiteral("正在合并……"));
                QElapsedTimer sinceLog;
                sinceLog.start();
                merged = mergeItems(
                    merger, items, [this](const QString &line) { txtRecStr += line; },
                    [&](std::int64_t done, std::int64_t, const QString &) {
                        // Many files: the log and the label are shown at the
                        // first file, then a few times a second, not at
                        // every file, and without the pause.
                        if (!big || done <= 1 || sinceLog.elapsed() >= 250) {
                            showLog();
                            progress.setLabel(kMerged.arg(done).arg(total));
                            sinceLog.restart();
                            if (!big)
                                QThread::msleep(10);
                        }
                        return progress.report(done, total);
                    });
            }
            if (!merged) {
                append(QStringLiteral("已取消合并，没有保存文件。<br/><br/>"));
                return;
            }
            {
                // The writer cannot stop half-way; its box has no cancel.
                toolscommon::RunProgress saving(this, QStringLiteral("正在保存合并结果……"), false);
                toolscommon::runInBackground<bool>(saving, [&](const core::Progress &) {
                    saveMerged(merger, path);
                    return true;
                });
            }
            append(QStringLiteral("<br/>已合并保存为：") + html(path) + QStringLiteral("<br/><br/><br/>"));
            toolscommon::announceOutput(m_prompts, this, QStringLiteral("合并保存"),
                                        QStringLiteral("已合并保存为：") + path, QFileInfo(path).absolutePath());
        } catch (const core::Refusal &r) {
            showLog();
            m_prompts.critical(this, toolscommon::errorTitle(), r.text);
        } catch (const std::exception &e) {
            showLog();
            m_prompts.critical(this, toolscommon::errorTitle(), saveFailureText(errorText(e)));
        }
    } catch (const Gone &) {
    }
}

} // namespace merge
