#include "workbooks.h"

#include <QDir>
#include <QFileInfo>

namespace core {

bool isWorkbookName(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return false;
    const QString suffix = fileName.mid(dot + 1).toLower();
    return suffix == QLatin1String("xls") || suffix == QLatin1String("xlsx") || suffix == QLatin1String("et");
}

QStringList workbooksAmong(const QStringList &paths)
{
    QStringList out;
    for (const QString &p : paths) {
        if (isWorkbookName(p.mid(p.lastIndexOf(QLatin1Char('/')) + 1)))
            out << p;
    }
    return out;
}

namespace {

struct Walk
{
    QDir::SortFlags order;
    bool absolute;
    bool workbooksOnly;
    QStringList files;

    void into(const QString &folder)
    {
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, order);
        QStringList subfolders;
        for (const QFileInfo &e : entries) {
            if (e.isDir()) {
                if (!e.isSymLink()) // a linked folder is neither walked nor a file
                    subfolders << e.filePath();
            } else if (!workbooksOnly || isWorkbookName(e.fileName())) {
                files << (absolute ? e.absoluteFilePath() : e.filePath());
            }
        }
        for (const QString &sub : subfolders)
            into(sub);
    }
};

} // namespace

QStringList findWorkbooks(const QString &folder)
{
    Walk walk{QDir::Name | QDir::IgnoreCase, true, true, {}};
    walk.into(folder);
    return walk.files;
}

QStringList walkFolder(const QString &folder)
{
    Walk walk{QDir::Unsorted, false, false, {}};
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        walk.into(folder);
    return walk.files;
}

QString skippedText(const Skipped &skipped)
{
    return QStringLiteral("无法读取[%1]：%2").arg(QFileInfo(skipped.path).fileName(), skipped.reason);
}

} // namespace core
