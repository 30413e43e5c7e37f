#include "elidedlabel.h"

#include <QHelpEvent>
#include <QLayout>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace toolscommon {

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width() - 2 * margin());
}

QSize ElidedLabel::sizeHint() const
{
    // As high as a line of the text, as wide as a few characters: the layout
    // decides the width, not the length of the list.
    const QSize full = QLabel::sizeHint();
    return {qMin(full.width(), fontMetrics().horizontalAdvance(QLatin1Char('M')) * 8), full.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return sizeHint();
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event); // the frame and border of the style sheet
    QPainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, area, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (shownText() != text())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void elideLabel(QLabel *&label)
{
    auto *elided = new ElidedLabel(label->text(), label->parentWidget());
    elided->setObjectName(label->objectName());
    elided->setStyleSheet(label->styleSheet());
    elided->setFont(label->font());
    elided->setAlignment(label->alignment());
    elided->setToolTip(label->toolTip());
    elided->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
    elided->setMinimumSize(label->minimumSize());
    elided->setMaximumSize(label->maximumSize());
    if (QWidget *parent = label->parentWidget(); parent && parent->layout())
        delete parent->layout()->replaceWidget(label, elided, Qt::FindChildrenRecursively);
    delete label;
    label = elided;
}

} // namespace toolscommon
