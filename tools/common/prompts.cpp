#include "prompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace toolscommon {

void QtPrompts::critical(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::critical(parent, title, text);
}

void QtPrompts::about(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::about(parent, title, text);
}

void QtPrompts::information(QWidget *parent, const QString &title, const QString &text)
{
    QMessageBox::information(parent, title, text);
}

bool QtPrompts::question(QWidget *parent, const QString &title, const QString &text)
{
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

QString spaceSeparatedFilter(const QString &filter)
{
    const int open = static_cast<int>(filter.lastIndexOf(QLatin1Char('(')));
    const int close = static_cast<int>(filter.lastIndexOf(QLatin1Char(')')));
    if (open < 0 || close < open)
        return filter;
    QString patterns = filter.mid(open + 1, close - open - 1);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    return filter.left(open + 1) + patterns + filter.mid(close);
}

namespace {

QString platformFilter(const QString &filter)
{
#ifdef Q_OS_WIN
    return filter;
#else
    return spaceSeparatedFilter(filter);
#endif
}

} // namespace

QString QtPrompts::openFile(QWidget *parent, const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(parent, caption, dir, platformFilter(filter));
}

QString QtPrompts::saveFile(QWidget *parent, const QString &caption, const QString &proposed, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, proposed, platformFilter(filter));
}

QString QtPrompts::existingDirectory(QWidget *parent, const QString &caption, const QString &dir)
{
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

bool QtPrompts::openDocument(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString errorTitle()
{
    return QStringLiteral("错误");
}

} // namespace toolscommon
