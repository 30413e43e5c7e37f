#include "screenfit.h"

#include <QBoxLayout>
#include <QEvent>
#include <QResizeEvent>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace toolscommon {

namespace {

// Room the window manager's frame and title bar take around a window, before
// the window has shown and its real frame is known.
constexpr int kFrameAllowance = 8;
constexpr int kTitleAllowance = 32;

int neededHeight(QLayout &layout);

// The least height `widget` needs at the width it has now: a text that
// wraps the height it takes at that width, a panel what its layout's items
// need, anything else its minimum.
int neededHeight(const QWidget &widget)
{
    int height;
    if (QLayout *inner = widget.layout()) {
        const QMargins margins = widget.contentsMargins();
        height = neededHeight(*inner) + margins.top() + margins.bottom();
    } else if (widget.hasHeightForWidth()) {
        height = widget.heightForWidth(widget.width());
    } else if (widget.sizePolicy().verticalPolicy() == QSizePolicy::Ignored) {
        height = 0;
    } else {
        height = widget.minimumSizeHint().height();
    }
    return std::min(std::max(height, widget.minimumHeight()), widget.maximumHeight());
}

int neededHeight(QLayout &layout)
{
    auto *box = qobject_cast<QBoxLayout *>(&layout);
    if (!box)
        return layout.minimumSize().height();
    const bool down = box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop;
    int total = 0;
    int shown = 0;
    for (int i = 0; i < box->count(); ++i) {
        QLayoutItem *item = box->itemAt(i);
        int height;
        if (item->isEmpty()) {
            height = item->spacerItem() ? item->minimumSize().height() : 0; // no spacing around these
        } else {
            if (QWidget *widget = item->widget())
                height = neededHeight(*widget);
            else if (QLayout *inner = item->layout())
                height = neededHeight(*inner);
            else
                height = item->minimumSize().height();
            ++shown;
        }
        total = down ? total + height : std::max(total, height);
    }
    if (down && shown > 1)
        total += std::max(box->spacing(), 0) * (shown - 1);
    const QMargins margins = layout.contentsMargins();
    return total + margins.top() + margins.bottom();
}

// How much taller the content has to be for every wrapping text in it to
// get the height it takes at its width: Qt lays such content out taking each
// panel's preferred height for its minimum, and where it has less than that,
// takes from the largest first, which may leave a text short although the
// content has the height all of them need.
int shortfall(const QScrollArea &area)
{
    int most = 0;
    for (const QLabel *label : area.widget()->findChildren<const QLabel *>()) {
        if (!label->wordWrap() || !label->isVisible() || label->text().isEmpty())
            continue;
        // Texts of a scroll area of their own scroll there.
        const QWidget *up = label->parentWidget();
        while (up && !qobject_cast<const QAbstractScrollArea *>(up))
            up = up->parentWidget();
        if (up == &area)
            most = std::max(most, std::min(label->heightForWidth(label->width()), label->maximumHeight())
                                      - label->height());
    }
    return most;
}

// Holds the window's content at the size of the window, down to what the
// content needs; below that, the content keeps that size and scroll bars
// show. (QScrollArea's own resizing would lay a content with wrapping labels
// out at its preferred height, taller than the window, and so scroll where
// nothing needs to.) What the content needs: its minimum size, and the
// height its wrapping texts take at the width they get, which the minimum
// size does not know (a layout given less would cut them, or lay the rows
// of a panel over each other).
class FitArea : public QScrollArea
{
public:
    explicit FitArea(QWidget *parent) : QScrollArea(parent) {}

    void fit()
    {
        QWidget *content = widget();
        if (!content || m_fitting)
            return;
        m_fitting = true;
        const QSize min = content->minimumSizeHint().expandedTo(content->minimumSize());
        const QSize room = maximumViewportSize();
        // A scroll bar for the dimension that does not fit takes room from the other.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        int height = min.height();
        // Laid out at a width, the texts wrap and may need more height; at
        // the narrower width a scroll bar leaves, more again.
        for (int pass = 0; pass < 8; ++pass) {
            bool wide = min.width() > room.width();
            const bool tall = height > room.height() - (wide ? bar : 0);
            wide = wide || (tall && min.width() > room.width() - bar);
            const QSize size(std::max(room.width() - (tall ? bar : 0), min.width()),
                             std::max(room.height() - (wide ? bar : 0), height));
            if (content->size() != size)
                content->resize(size);
            if (!content->isVisible() || !content->layout())
                break;
            const int needed = std::max(neededHeight(*content), size.height() + shortfall(*this));
            if (needed <= size.height())
                break;
            height = needed;
        }
        m_fitting = false;
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        fit();
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool result = QScrollArea::eventFilter(watched, event);
        // Shown, the content is laid out: its texts' widths are known.
        if (watched == widget() && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show))
            fit();
        return result;
    }

private:
    bool m_fitting = false;
};

QScrollArea *scrollArea(QWidget *content, QWidget *parent)
{
    auto *area = new FitArea(parent);
    area->setObjectName(QStringLiteral("windowScroll"));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(false);
    // The window's own background shows through, not the viewport's.
    area->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    area->setWidget(content);
    content->installEventFilter(area);
    return area;
}

// Sizes the window to the screen's free area at its first show.
class FitOnShow : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            auto *window = static_cast<QWidget *>(watched);
            if (QScreen *screen = window->screen()) {
                const QRect free = screen->availableGeometry();
                const QSize room(free.width() - 2 * kFrameAllowance,
                                 free.height() - kTitleAllowance - kFrameAllowance);
                const QSize size = window->size().boundedTo(room);
                if (size != window->size())
                    window->resize(size);
                // Its title bar on the screen, where the user can take it.
                QPoint at = window->pos();
                at.setX(std::clamp(at.x(), free.left(), std::max(free.left(), free.right() - size.width())));
                at.setY(std::clamp(at.y(), free.top(), std::max(free.top(), free.bottom() - size.height())));
                if (at != window->pos())
                    window->move(at);
            }
            watched->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

} // namespace

void fitToScreen(QWidget *window)
{
    const QSize designed = window->size();
    if (auto *main = qobject_cast<QMainWindow *>(window)) {
        QWidget *central = main->takeCentralWidget();
        main->setCentralWidget(scrollArea(central, main));
    } else if (QLayout *top = window->layout()) {
        // setLayout takes the layout from the window, with its widgets.
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("windowContent"));
        content->setLayout(top);
        auto *outer = new QVBoxLayout(window);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(scrollArea(content, window));
    }
    // Maximisable, and no upper bound on the size: the tables grow with it.
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->setWindowFlags(window->windowFlags() | Qt::WindowMaximizeButtonHint);
    // New flags make a new native window, which would take its content's size
    // hint at its first show instead of the designed size.
    window->resize(designed);
    window->installEventFilter(new FitOnShow(window));
}

} // namespace toolscommon
