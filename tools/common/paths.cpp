#include "paths.h"

#include "prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>

namespace toolscommon {

QString runtimeFile(const QString &relativePath)
{
    const QString inWorkingDir = QDir::current().absoluteFilePath(relativePath);
    if (QFileInfo::exists(inWorkingDir))
        return inWorkingDir;
    // Started from elsewhere (a desktop entry, another folder): the files are
    // installed beside the executable.
    if (QCoreApplication::instance()) {
        const QString besideExe = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(relativePath);
        if (QFileInfo::exists(besideExe))
            return besideExe;
    }
    return inWorkingDir;
}

QString desktopFolder()
{
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && QFileInfo(desktop).isDir())
        return desktop;
    return QDir::homePath();
}

QString desktopPath(const QString &name)
{
    return QDir(desktopFolder()).filePath(name);
}

QString timeStamp(const QDateTime &local, int microsecond)
{
    return local.toString(QStringLiteral("yyyyMMddHHmmss")) + QStringLiteral("%1").arg(microsecond, 6, 10, QLatin1Char('0'));
}

QString timeStamp()
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return timeStamp(QDateTime::fromMSecsSinceEpoch(us / 1000), static_cast<int>(us % 1000000));
}

QString proposedOutputPath(const QString &prefix)
{
    return desktopPath(prefix + timeStamp() + QStringLiteral(".xlsx"));
}

QString askWorkbook(Prompts &prompts, QWidget *parent)
{
    return prompts.openFile(parent, QStringLiteral("打开表格文件"), desktopFolder(),
                            QStringLiteral("表格文件(*.xls;*.xlsx;*.et)"));
}

QString askOutputXlsx(Prompts &prompts, QWidget *parent, const QString &caption, const QString &prefix)
{
    return prompts.saveFile(parent, caption, proposedOutputPath(prefix), QStringLiteral("Excel文件(*.xlsx)"));
}

} // namespace toolscommon
