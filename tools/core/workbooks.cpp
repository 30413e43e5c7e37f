#include "workbooks.h"

#include "filenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <algorithm>

#ifndef Q_OS_WIN
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace core {

bool isWorkbookName(const QString &fileName)
{
    if (fileName.startsWith(QLatin1String("~$")))
        return false;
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

QString unlistableReason(const QString &detail)
{
    return QStringLiteral("无法列出这个文件夹中的文件（%1）").arg(detail);
}

[[maybe_unused]] QString undecodableReason()
{
    return QStringLiteral("文件名不是有效的 UTF-8 编码（常见于在中文 Windows 上制作的压缩包），无法打开；"
                          "请把文件改名后再试");
}

// Folder first, then the name, as paths are joined everywhere.
QString joined(const QString &folder, const QString &name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The order of a sorted walk: by name with case ignored, as the folder
// dialog's listing, then by the exact name so that the order is always the same.
[[maybe_unused]] bool byName(const QString &a, const QString &b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

struct Walk
{
    bool sorted;
    bool workbooksOnly;
    std::vector<Skipped> *skipped;
    QStringList files;

    void skip(const QString &path, const QString &reason)
    {
        if (skipped)
            skipped->push_back({path, reason});
    }

    void takeFile(const QString &path, const QString &name)
    {
        if (!workbooksOnly || isWorkbookName(name))
            files << path;
    }

#ifdef Q_OS_WIN
    void into(const QString &folder)
    {
        const QDir dir(folder);
        if (!dir.isReadable()) {
            skip(folder, unlistableReason(QStringLiteral("没有读取权限")));
            return;
        }
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                              sorted ? QDir::Name | QDir::IgnoreCase : QDir::Unsorted);
        QStringList subfolders;
        for (const QFileInfo &e : entries) {
            const QString path = joined(folder, e.fileName());
            if (e.isDir()) {
                if (!e.isSymLink()) // a linked folder is neither walked nor a file
                    subfolders << path;
            } else {
                takeFile(path, e.fileName());
            }
        }
        for (const QString &sub : subfolders)
            into(sub);
    }
#else
    // Listed with the names as the file system stores them: with
    // keepFileNameBytes every name has a QString that leads back to it;
    // without it (a locale that is not UTF-8) a name that is no valid
    // UTF-8 has none, and is named instead of being lost without a word.
    void into(const QString &folder, const QByteArray &native)
    {
        DIR *dir = ::opendir(native.constData());
        if (!dir) {
            skip(folder, unlistableReason(qt_error_string(errno)));
            return;
        }
        struct Entry
        {
            QString name;
            QByteArray native;
            unsigned char type;
        };
        std::vector<Entry> entries;
        errno = 0;
        while (const dirent *d = ::readdir(dir)) {
            const QByteArray raw(d->d_name);
            if (raw == "." || raw == "..")
                continue;
            entries.push_back({QFile::decodeName(raw), raw, d->d_type});
        }
        const int listError = errno;
        ::closedir(dir);
        if (listError != 0)
            skip(folder, unlistableReason(qt_error_string(listError)));
        if (sorted) {
            std::sort(entries.begin(), entries.end(),
                      [](const Entry &a, const Entry &b) { return byName(a.name, b.name); });
        }
        const auto nativeIn = [&native](const QByteArray &name) {
            return native.endsWith('/') ? native + name : native + '/' + name;
        };
        std::vector<Entry> subfolders;
        for (Entry &e : entries) {
            const QByteArray nativePath = nativeIn(e.native);
            const bool readable = QFile::encodeName(e.name) == e.native;
            // The listing's own type where the file system gives one: a
            // folder whose path is too long to look at is still a folder,
            // and is named when it cannot be listed.
            unsigned char type = e.type;
            struct stat st;
            if (type == DT_UNKNOWN && ::lstat(nativePath.constData(), &st) == 0)
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            if (type == DT_DIR) {
                subfolders.push_back(std::move(e));
                continue;
            }
            if (type == DT_LNK && ::stat(nativePath.constData(), &st) == 0 && S_ISDIR(st.st_mode))
                continue; // a linked folder is neither walked nor a file
            const QString path = joined(folder, readable ? e.name : displayName(e.native));
            if (readable)
                takeFile(path, e.name);
            else if (isWorkbookName(e.name))
                skip(path, undecodableReason());
        }
        for (const Entry &sub : subfolders) {
            const QByteArray nativePath = nativeIn(sub.native);
            if (QFile::encodeName(sub.name) == sub.native) {
                into(joined(folder, sub.name), nativePath);
            } else {
                // Its files have no usable path either: each workbook is named.
                Walk inner{sorted, true, skipped, {}};
                inner.into(joined(folder, displayName(sub.native)), nativePath);
                for (const QString &f : inner.files)
                    skip(f, undecodableReason());
            }
        }
    }

    // How a name that is no UTF-8 is shown: most such names come from zip
    // files made on a Chinese Windows, in its code page (GBK); anything else
    // shows its bytes as replacement characters.
    static QString displayName(const QByteArray &raw) { return readableName(fileNameCodec()->toUnicode(raw)); }

    void into(const QString &folder) { into(folder, QFile::encodeName(folder)); }
#endif
};

} // namespace

QStringList findWorkbooks(const QString &folder, std::vector<Skipped> *skipped)
{
    Walk walk{true, true, skipped, {}};
    if (!folder.isEmpty())
        walk.into(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    return walk.files;
}

QStringList walkFolder(const QString &folder, std::vector<Skipped> *skipped)
{
    Walk walk{false, false, skipped, {}};
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        walk.into(folder);
    return walk.files;
}

QString skippedText(const Skipped &skipped)
{
    return readableName(QStringLiteral("无法读取[%1]：%2").arg(QFileInfo(skipped.path).fileName(), skipped.reason));
}

} // namespace core
