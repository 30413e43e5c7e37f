#include "screenfit.h"

#include <QEvent>
#include <QResizeEvent>
#include <QFrame>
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

// Holds the window's content at the size of the window, down to the
// content's minimum; below that, the content keeps its minimum and scroll
// bars show. (QScrollArea's own resizing would lay a content with wrapping
// labels out at its preferred height, taller than the window, and so scroll
// where nothing needs to.)
class FitArea : public QScrollArea
{
public:
    explicit FitArea(QWidget *parent) : QScrollArea(parent) {}

    void fit()
    {
        QWidget *content = widget();
        if (!content)
            return;
        const QSize min = content->minimumSizeHint().expandedTo(content->minimumSize());
        // Wrapping labels need more height the narrower the content is: the
        // minimum height is the layout's at the width the content gets (else
        // the layout would squeeze its other rows over each other).
        QLayout *layout = content->layout();
        const auto minHeight = [&](int width) {
            return layout && layout->hasHeightForWidth() ? std::max(min.height(), layout->minimumHeightForWidth(width))
                                                        : min.height();
        };
        const QSize room = maximumViewportSize();
        // A scroll bar for the dimension that does not fit takes room from the other.
        const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        bool wide = min.width() > room.width();
        int width = std::max(room.width(), min.width());
        const bool tall = minHeight(width) > room.height() - (wide ? bar : 0);
        if (tall) {
            wide = min.width() > room.width() - bar;
            width = std::max(room.width() - bar, min.width());
        }
        const QSize size(width, std::max(room.height() - (wide ? bar : 0), minHeight(width)));
        if (content->size() != size)
            content->resize(size);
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
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            fit();
        return result;
    }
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
