#pragma once

#include <QLabel>

namespace toolscommon {

/// A one-line label that never asks for more width than its layout gives it:
/// a text too long for its width ends in "…", and the whole text shows as
/// its tooltip. text() stays the whole text.
class ElidedLabel : public QLabel
{
public:
    using QLabel::QLabel;

    /// The text as it is painted at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
};

/// Puts an ElidedLabel in the place of `label` (same name, look and text) in
/// its layout, deletes the old one and points `label` at the new one.
void elideLabel(QLabel *&label);

} // namespace toolscommon
