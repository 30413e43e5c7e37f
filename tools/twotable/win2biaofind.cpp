#include "win2biaofind.h"

#include "ui_win2biaofind.h"

#include "common/background.h"
#include "common/drops.h"
#include "common/elidedlabel.h"
#include "common/keyboard.h"
#include "common/look.h"
#include "common/paths.h"
#include "common/screenfit.h"
#include "outputfile.h"
#include "common/prompts.h"
#include "common/valueview.h"
#include "twotable/tables.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHelpEvent>
#include <QToolTip>
#include <QRadioButton>
#include <QScrollArea>
#include <QStyle>

#include <limits>

namespace twotable {

// The label a radio button of a label panel stands for (its text doubles "&").
static const char *const kLabelProperty = "pelmixLabel";

Win2biaoFind::Win2biaoFind(toolscommon::Prompts &prompts, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui_FrameTwoTable>()), m_prompts(prompts)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    setWindowIcon(toolscommon::windowIcon());
    toolscommon::fitToScreen(this);
    // Label lists that may grow long: elided, the whole list in the tooltip.
    toolscommon::elideLabel(ui->tbABijiao);
    toolscommon::elideLabel(ui->tbBBijiao);
    toolscommon::elideLabel(ui->tbBParam3);
    applyLook();
    toolscommon::guardDialogKeys(this);
    toolscommon::settleKeyboard(this, ui->spinBoxAbN1);

    // A pasted number list may be long; the line edit's default limit of
    // 32,767 characters would cut it silently.
    ui->txtShuZuA->setMaxLength(std::numeric_limits<int>::max());
    ui->txtShuZuA->setText(QString());
    ui->tbABnum->setText(QStringLiteral("0"));
    ui->tbBBnum->setText(QStringLiteral("0"));
    lyRBLabelsA = new QGridLayout(ui->PnlRBLSZDLabelsA);
    lyRBLabelsB = new QGridLayout(ui->PnlRBLSZDLabelsB);
    for (QGridLayout *grid : {lyRBLabelsA, lyRBLabelsB}) {
        grid->setContentsMargins(6, 3, 6, 3);
        grid->setVerticalSpacing(3);
    }
    toolscommon::followFocus(ui->scrollRBLSZDLabels_2);
    toolscommon::followFocus(ui->scrollRBLSZDLabelsB);
    fitLabelPanels();

    connect_loaded();
    // A workbook dropped onto the A or B group loads as its button would.
    toolscommon::acceptDrops(ui->groupBox_29, toolscommon::DropKind::Workbook,
                             [this](const QString &path) { loadWorkbook(sideA(), path); });
    toolscommon::acceptDrops(ui->groupBox_30, toolscommon::DropKind::Workbook,
                             [this](const QString &path) { loadWorkbook(sideB(), path); });
    ui_loaded();
}

Win2biaoFind::~Win2biaoFind() = default;

void Win2biaoFind::closeEvent(QCloseEvent *event)
{
    // Loaded tables are the user's work of minutes: closing asks first.
    if (!toolscommon::mayClose(this, m_prompts, isALoaded() || isBLoaded())) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void Win2biaoFind::applyLook()
{
    using toolscommon::styleButtons;
    styleButtons({ui->btDaoruAbiao, ui->btDaoruBbiao, ui->btDaoruShuZuA, ui->btClearAbiao, ui->btClearBbiao,
                  ui->btStartBijiaoLB, ui->btOut4AB, ui->btOutVlkupTbl},
                 QStringLiteral("rgb(255, 0, 0)"));
    styleButtons({ui->btShuoming1, ui->btShuoming2}, QStringLiteral("rgb(255, 0, 255)"));
    styleButtons({ui->btInsertABiaoqian, ui->btClearABiaoqian, ui->btInsertBBiaoqian, ui->btClearBBiaoqian,
                  ui->btVlkNoFind},
                 QStringLiteral("rgb(0, 0, 0)"));
    toolscommon::roomForGroupTitles(this);
    ui->horizontalLayout_frameAbiaoTiaojian->setSpacing(4);
    ui->horizontalLayout_frameBbiaoTiaojian->setSpacing(4);
    styleButtons({ui->btDouhao, ui->btSetABijiao, ui->btQuxiaoABijiao, ui->btSetBBijiao, ui->btQuxiaoBBijiao,
                  ui->btABijiaoChachong, ui->btBBijiaoChachong, ui->btSetAParam1, ui->btQuxiaoAParam1,
                  ui->btSetBParam2, ui->btQuxiaoBParam2, ui->btSetBParam3, ui->btQuxiaoBParam3},
                 QStringLiteral("rgb(0, 0, 255)"));
}

// Both lines of label buttons and the horizontal scroll bar of a wide table
// fit in a label panel; the table view above gives up the height.
void Win2biaoFind::fitLabelPanels()
{
    for (QScrollArea *area : {ui->scrollRBLSZDLabels_2, ui->scrollRBLSZDLabelsB}) {
        QRadioButton probe(QStringLiteral("标签"));
        probe.setFont(area->widget()->font());
        const QMargins m = lyRBLabelsA->contentsMargins();
        const int lines = 2 * probe.sizeHint().height() + lyRBLabelsA->verticalSpacing() + m.top() + m.bottom();
        const int height = lines + area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area)
                           + 2 * area->frameWidth();
        area->setMinimumHeight(height);
        area->setMaximumHeight(height);
    }
}

void Win2biaoFind::connect_loaded()
{
    // While a run goes on, the window's buttons do nothing: the run works on
    // the tables and labels they would change.
    const auto on = [this](QPushButton *button, void (Win2biaoFind::*handler)()) {
        toolscommon::connectWhenIdle(button, &QPushButton::clicked, this, handler);
    };
    on(ui->btDaoruAbiao, &Win2biaoFind::btDaoruAbiao_Click);
    on(ui->btDaoruBbiao, &Win2biaoFind::btDaoruBbiao_Click);
    on(ui->btDaoruShuZuA, &Win2biaoFind::btDaoruShuZuA_Click);
    // Enter in the number list loads it, as the button next to it does.
    toolscommon::connectWhenIdle(ui->txtShuZuA, &QLineEdit::returnPressed, this, &Win2biaoFind::btDaoruShuZuA_Click);
    on(ui->btDouhao, &Win2biaoFind::btDouhao_Click);
    on(ui->btClearAbiao, &Win2biaoFind::btClearAbiao_Click);
    on(ui->btClearBbiao, &Win2biaoFind::btClearBbiao_Click);

    on(ui->btSetABijiao, &Win2biaoFind::btSetABijiao_Click);
    on(ui->btQuxiaoABijiao, &Win2biaoFind::btQuxiaoABijiao_Click);
    on(ui->btSetBBijiao, &Win2biaoFind::btSetBBijiao_Click);
    on(ui->btQuxiaoBBijiao, &Win2biaoFind::btQuxiaoBBijiao_Click);
    on(ui->btABijiaoChachong, &Win2biaoFind::btABijiaoChachong_Click);
    on(ui->btBBijiaoChachong, &Win2biaoFind::btBBijiaoChachong_Click);
    on(ui->btStartBijiaoLB, &Win2biaoFind::btStartBijiaoLB_Click);
    on(ui->btOut4AB, &Win2biaoFind::btOut4AB_Click);

    on(ui->btSetAParam1, &Win2biaoFind::btSetAParam1_Click);
    on(ui->btQuxiaoAParam1, &Win2biaoFind::btQuxiaoAParam1_Click);
    on(ui->btSetBParam2, &Win2biaoFind::btSetBParam2_Click);
    on(ui->btQuxiaoBParam2, &Win2biaoFind::btQuxiaoBParam2_Click);
    on(ui->btSetBParam3, &Win2biaoFind::btSetBParam3_Click);
    on(ui->btQuxiaoBParam3, &Win2biaoFind::btQuxiaoBParam3_Click);
    on(ui->btVlkNoFind, &Win2biaoFind::btVlkNoFind_Click);
    on(ui->btOutVlkupTbl, &Win2biaoFind::btOutVlkupTbl_Click);
    on(ui->btInsertABiaoqian, &Win2biaoFind::btInsertABiaoqian_Click);
    on(ui->btClearABiaoqian, &Win2biaoFind::btClearABiaoqian_Click);
    on(ui->btShuoming1, &Win2biaoFind::btShuoming1_Click);
    on(ui->btInsertBBiaoqian, &Win2biaoFind::btInsertBBiaoqian_Click);
    on(ui->btClearBBiaoqian, &Win2biaoFind::btClearBBiaoqian_Click);
    on(ui->btShuoming2, &Win2biaoFind::btShuoming2_Click);
}

void Win2biaoFind::ui_loaded()
{
    Fresh0();
}

Win2biaoFind::Side Win2biaoFind::sideA()
{
    return {QStringLiteral("A"), lstAbiao, lstAbHeader, itemModelA, dicABHeadAtNum, m_pathA, lyRBLabelsA,
            ui->tableViewA, ui->PnlRBLSZDLabelsA, ui->tbABnum, ui->spinBoxAbN1, ui->spinBoxAbN2, ui->groupBox_29};
}

Win2biaoFind::Side Win2biaoFind::sideB()
{
    return {QStringLiteral("B"), lstBbiao, lstBbHeader, itemModelB, dicBBHeadAtNum, m_pathB, lyRBLabelsB,
            ui->tableViewB, ui->PnlRBLSZDLabelsB, ui->tbBBnum, ui->spinBoxBbN1, ui->spinBoxBbN2, ui->groupBox_30};
}

static bool viewHasRows(const QTableView *view)
{
    return view->model() && view->model()->rowCount() > 0;
}

bool Win2biaoFind::isALoaded() const
{
    return viewHasRows(ui->tableViewA);
}

bool Win2biaoFind::isBLoaded() const
{
    return viewHasRows(ui->tableViewB);
}

QString Win2biaoFind::checkedLabel(const QGridLayout *grid)
{
    // The layout, not the panel's children: buttons of a discarded table are
    // still children until the event loop deletes them.
    for (int i = 0; i < grid->count(); ++i) {
        const auto *button = qobject_cast<const QRadioButton *>(grid->itemAt(i)->widget());
        if (button && button->isChecked())
            return button->property(kLabelProperty).toString();
    }
    return QString();
}

QString Win2biaoFind::checkedLabelA() const
{
    return checkedLabel(lyRBLabelsA);
}

QString Win2biaoFind::checkedLabelB() const
{
    return checkedLabel(lyRBLabelsB);
}

void Win2biaoFind::Fresh0()
{
    xiangtongnum = 0;
    Abutongnum = 0;
    Bbutongnum = 0;
    ui->tbABijiao->setText(QString());
    ui->tbBBijiao->setText(QString());
    ui->tbABresult->setText(QString());
    ui->tbAParam1->setText(QString());
    ui->tbBParam2->setText(QString());
    ui->tbBParam3->setText(QString());
    ui->cbAbiaoTiaojian->setChecked(false);
    ui->cbBbiaoTiaojian->setChecked(false);
    ui->txtAbiaoTiaojian->clear();
    ui->txtBbiaoTiaojian->clear();
}

void Win2biaoFind::discardTable(Side side)
{
    // The model reads the table in place: it goes first.
    side.view->setModel(nullptr);
    delete side.model;
    side.model = nullptr;
    side.table.clear();
    side.header.clear();
    side.path.clear();
    side.count->setText(QStringLiteral("0"));
    side.columns.clear();
    showSource(side, QString(), QString());
    Fresh0();
    const auto buttons = side.panel->findChildren<QRadioButton *>(QString(), Qt::FindDirectChildrenOnly);
    for (QRadioButton *button : buttons) {
        // Out of the grid at once, so that new buttons take their places and
        // no stale button counts as checked before the deletion happens.
        side.labels->removeWidget(button);
        button->hide();
        button->deleteLater();
    }
}

void Win2biaoFind::showTable(Side side)
{
    side.columns = columnsByLabel(side.header);
    QWidget *before = side.view;
    for (int i = 0; i < side.header.size(); ++i) {
        // "&" shows as itself: a label such as "R&D" is no Alt letter, which
        // would take Alt+D from a button.
        QString shown = side.header.at(i);
        auto *button = new QRadioButton(shown.replace(QLatin1Char('&'), QStringLiteral("&&")), side.panel);
        button->setProperty(kLabelProperty, side.header.at(i));
        button->setFont(side.panel->font()); // the panel's style sheet keeps it from inheriting
        const GridCell cell = labelCell(i);
        side.labels->addWidget(button, cell.row, cell.column);
        // Tab reaches the labels from their table, not after the window's last button.
        QWidget::setTabOrder(before, button);
        before = button;
    }
    side.model = toolscommon::showValues(side.view, side.header, side.table, 1);
}

namespace {

const char *const kSourceTip = "pelmixSourceTip";

// Shows a group's source tooltip over its title only: a tooltip of the
// group itself would also pop up over the table and the buttons inside it.
class TitleTip : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *group = qobject_cast<QGroupBox *>(watched);
        if (!group || event->type() != QEvent::ToolTip)
            return false;
        const auto *help = static_cast<QHelpEvent *>(event);
        const QString tip = group->property(kSourceTip).toString();
        const int band = group->layout() ? group->layout()->contentsMargins().top() : group->fontMetrics().height();
        if (tip.isEmpty() || help->pos().y() > band) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        QToolTip::showText(help->globalPos(), tip, group);
        return true;
    }
};

} // namespace

void Win2biaoFind::showSource(Side side, const QString &source, const QString &tooltip)
{
    const char *const base = "pelmixBaseTitle";
    if (!side.group->property(base).isValid()) {
        side.group->setProperty(base, side.group->title());
        side.group->installEventFilter(new TitleTip(side.group));
    }
    const QString title = side.group->property(base).toString();
    // A long name is cut in its middle, so the start and the suffix show.
    const QString name = QFontMetrics(side.group->font()).elidedText(source, Qt::ElideMiddle, 360);
    side.group->setTitle(source.isEmpty() ? title : QStringLiteral("%1：%2").arg(title, name));
    side.group->setProperty(kSourceTip, tooltip);
}

void Win2biaoFind::loadWorkbook(Side side, const QString &dropped)
{
    const int labelR = side.labelRow->value();
    const int dataR = side.dataRow->value();
    const QString text = QStringLiteral("将根据您填写的第%1行为标签名、第%2行开始为数据 对外部%3表文件进行解析。 确定继续吗？")
                             .arg(labelR)
                             .arg(dataR)
                             .arg(side.letter);
    if (!m_prompts.question(this, QStringLiteral("确认标签行、数据行"), text))
        return;
    // The table shown, its labels and every setting that hangs on them stay
    // until a new table is there: a cancelled dialog, a cancelled load or a
    // workbook that cannot be read leaves the window as it was.
    const QString path = dropped.isEmpty() ? toolscommon::askWorkbook(m_prompts, this) : dropped;
    if (path.isEmpty())
        return;

    // A big workbook takes seconds: it is read on a thread of its own, the
    // window stays painted and the user may cancel.
    struct Loaded
    {
        std::optional<sheets::Table> table;
        QString refusal;
    };
    std::optional<Loaded> loaded;
    {
        toolscommon::BusyCursor busy;
        loaded = toolscommon::runInBackground<Loaded>(
            this, QStringLiteral("正在加载%1表……").arg(side.letter), [path, labelR, dataR](const core::Progress &) {
                Loaded l;
                l.table = loadWorkbookTable(path, labelR, dataR, l.refusal);
                return l;
            });
    }
    if (!loaded)
        return;
    if (!loaded->table) {
        m_prompts.critical(this, toolscommon::errorTitle(), loaded->refusal);
        return;
    }

    discardTable(side);
    side.table = std::move(*loaded->table);
    side.path = path;
    showSource(side, QFileInfo(path).fileName(), QDir::toNativeSeparators(path));
    for (const sheets::Value &label : side.table.front())
        side.header << sheets::textForm(label);
    side.count->setText(QString::number(side.table.size() - 1));
    if (!side.header.isEmpty())
        showTable(side);
}

void Win2biaoFind::btDaoruAbiao_Click()
{
    loadWorkbook(sideA());
}

void Win2biaoFind::btDaoruBbiao_Click()
{
    loadWorkbook(sideB());
}

void Win2biaoFind::btDaoruShuZuA_Click()
{
    const QStringList pieces = parseNumberList(ui->txtShuZuA->text());
    if (pieces.isEmpty()) {
        m_prompts.critical(this, toolscommon::errorTitle(), emptyNumberListText());
        return;
    }
    const Side a = sideA();
    discardTable(a);
    lstAbHeader = QStringList{numberListLabel()};
    lstAbiao = numberListTable(pieces);
    ui->tbABnum->setText(QString::number(pieces.size()));
    showSource(a, QStringLiteral("数组"), QStringLiteral("输入的数组：%1个").arg(pieces.size()));
    showTable(a);
}

void Win2biaoFind::btDouhao_Click()
{
    ui->txtShuZuA->setText(ui->txtShuZuA->text() + QLatin1Char(','));
}

void Win2biaoFind::btClearAbiao_Click()
{
    discardTable(sideA());
}

void Win2biaoFind::btClearBbiao_Click()
{
    discardTable(sideB());
}

bool Win2biaoFind::refusedOutputs(const QStringList &outputs)
{
    QStringList inputs;
    for (const QString &path : {m_pathA, m_pathB}) {
        if (!path.isEmpty())
            inputs << path;
    }
    const QString refusal = sheets::outputRefusal(outputs, inputs);
    if (refusal.isEmpty())
        return false;
    m_prompts.critical(this, toolscommon::errorTitle(), refusal);
    return true;
}

} // namespace twotable
