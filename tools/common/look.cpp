#include "look.h"

#include "paths.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QPushButton>

namespace toolscommon {

QString buttonStyleSheet(const QString &colour)
{
    // Kept declaration per line (and the tab after the radius) as the forms
    // have always carried it, so a sheet copied into Designer reads the same.
    return QStringLiteral("QPushButton {\n"
                          "color: %1;\n"
                          "border-style:solid;\n"
                          "border-width:1px;\n"
                          "border-radius:5px;\t\n"
                          "border-color: rgb(89, 173, 229);\n"
                          "height:18px;\n"
                          "}\n"
                          "QPushButton:hover{\n"
                          "background-color: qconicalgradient(cx:0, cy:0, angle:135, "
                          "stop:0 rgba(255, 255, 0, 80), stop:0.375 rgba(255, 255, 0, 80), "
                          "stop:0.423533 rgba(251, 255, 0, 145), stop:0.45 rgba(247, 255, 0, 208), "
                          "stop:0.477581 rgba(255, 244, 71, 130), stop:0.518717 rgba(255, 218, 71, 130), "
                          "stop:0.55 rgba(255, 255, 0, 255), stop:0.57754 rgba(255, 203, 0, 130), "
                          "stop:0.625 rgba(255, 255, 0, 80), stop:1 rgba(255, 255, 0, 80));\n"
                          "}")
        .arg(colour);
}

void styleButtons(std::initializer_list<QPushButton *> buttons, const QString &colour)
{
    const QString sheet = buttonStyleSheet(colour);
    for (QPushButton *b : buttons)
        b->setStyleSheet(sheet);
}

QIcon windowIcon()
{
    const QString path = runtimeFile(QStringLiteral("tavo.ico"));
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

BusyCursor::BusyCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace toolscommon
