#include "folder.h"

#include <QDir>
#include <QFileInfo>

namespace cells {

bool isWorkbookName(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString suffix = fileName.mid(dot + 1).toLower();
    return suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx") || suffix == QLatin1String("et");
}

namespace {

void walk(const QDir &dir, QStringList &out)
{
    const QFileInfoList files =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &f : files) {
        if (isWorkbookName(f.fileName()))
            out << f.absoluteFilePath();
    }
    // Links to folders are not followed, so a link back up cannot loop.
    const QFileInfoList dirs = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                 QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &d : dirs)
        walk(QDir(d.absoluteFilePath()), out);
}

} // namespace

QStringList findWorkbooks(const QString &folder)
{
    QStringList out;
    walk(QDir(folder), out);
    return out;
}

QString scanLog(const QString &folder, const QStringList &files)
{
    QString log = QStringLiteral("已选目录：[%1]下共有xls、xlsx或et文件[%2]个：<br/><br/>")
                      .arg(folder.toHtmlEscaped())
                      .arg(files.size());
    for (const QString &path : files)
        log += QFileInfo(path).fileName().toHtmlEscaped() + QStringLiteral("<br/>");
    return log;
}

} // namespace cells
