#include "outputfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sheets {

namespace {

// What identifies a file however it is named.
struct FileId
{
#ifdef Q_OS_WIN
    DWORD volume;
    quint64 index; ///< 0 where the file system gives none (some network shares)
    QString canonical; ///< for those
    bool operator==(const FileId &o) const
    {
        if (index != 0 && o.index != 0)
            return volume == o.volume && index == o.index;
        return !canonical.isEmpty() && canonical.compare(o.canonical, Qt::CaseInsensitive) == 0;
    }
#else
    dev_t device;
    ino_t inode;
    bool operator==(const FileId &o) const { return device == o.device && inode == o.inode; }
#endif
};

std::optional<FileId> fileId(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
#ifdef Q_OS_WIN
    // Opened without access rights, which no other program's lock refuses;
    // a symbolic link is followed, and hard links share the index.
    const QString native = QDir::toNativeSeparators(path);
    const HANDLE h = CreateFileW(reinterpret_cast<LPCWSTR>(native.utf16()), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!known)
        return std::nullopt;
    const quint64 index = (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return FileId{info.dwVolumeSerialNumber, index, index ? QString() : QFileInfo(path).canonicalFilePath()};
#else
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) // follows symbolic links
        return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
#endif
}

bool processRuns(qint64 pid)
{
#ifdef Q_OS_WIN
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED; // runs, under another user
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return runs;
#else
    if (pid <= 0 || pid != static_cast<pid_t>(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

std::function<void(const QString &)> &replaceHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}

qint64 ownProcessId()
{
    return QCoreApplication::applicationPid();
}

// Tests end a run between two replacements, exactly as a kill would, to
// check what a crash leaves behind: the variable holds how many files may be
// put in place first. Unset, as everywhere but in those tests, it does
// nothing.
void endHereWhenAsked()
{
    static const int allowed = qEnvironmentVariableIsSet("PELMIX_TEST_KILL_AFTER_REPLACING")
        ? qEnvironmentVariableIntValue("PELMIX_TEST_KILL_AFTER_REPLACING")
        : -1;
    static int done = 0;
    if (allowed < 0 || done++ < allowed)
        return;
    std::fflush(nullptr);
#ifdef Q_OS_WIN
    // The exit code QProcess::kill() gives: a parent sees a killed process.
    TerminateProcess(GetCurrentProcess(), 0xf291);
#else
    ::raise(SIGKILL);
#endif
}

} // namespace

QString readOnlyReason()
{
    return QStringLiteral("文件只读，不能覆盖");
}

QString readOnlyText(const QString &path)
{
    return readOnlyReason() + QStringLiteral("：") + path;
}

QString overwritesInputText(const QString &path)
{
    return QStringLiteral("输出文件不能覆盖输入文件：") + path;
}

QString cannotReplaceReason(const QString &detail)
{
    return QStringLiteral("无法保存为目标文件，同名文件可能正被其他程序打开或没有写入权限（%1）").arg(detail);
}

bool isReadOnly(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isDir())
        return false;
    const QFile::Permissions p = info.permissions();
    if (!(p & (QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther)))
        return true;
    return !info.isWritable();
}

bool sameFile(const QString &a, const QString &b)
{
    const std::optional<FileId> x = fileId(a);
    if (!x)
        return false;
    const std::optional<FileId> y = fileId(b);
    return y && *x == *y;
}

QString outputRefusal(const QStringList &outputs, const QStringList &inputs)
{
    // Each path is looked at once: a merged folder may hold thousands of workbooks.
    std::vector<std::pair<FileId, int>> existing;
    for (int i = 0; i < outputs.size(); ++i) {
        if (const std::optional<FileId> id = fileId(outputs[i]))
            existing.emplace_back(*id, i);
    }
    if (existing.empty())
        return QString();
    int first = -1;
    for (const QString &input : inputs) {
        const std::optional<FileId> id = fileId(input);
        if (!id)
            continue;
        for (const auto &[outputId, index] : existing) {
            if (outputId == *id && (first < 0 || index < first))
                first = index;
        }
    }
    if (first >= 0)
        return overwritesInputText(outputs[first]);
    for (const QString &output : outputs) {
        if (isReadOnly(output))
            return readOnlyText(output);
    }
    return QString();
}

QString temporaryName(const QString &target, const QString &kind)
{
    const QFileInfo info(target);
    return QStringLiteral("%1/.%2.pelmix-%3-%4.%5")
        .arg(info.absolutePath(), info.fileName())
        .arg(ownProcessId())
        .arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'))
        .arg(kind);
}

void removeStaleTemporaries(const QString &folder)
{
    // The zip library writes "<name>.XXXXXX" beside the file it is given.
    static const QRegularExpression pattern(
        QStringLiteral("^\\..+\\.pelmix-(\\d{1,10})-\\d{6}\\.(?:tmp|old)(?:\\.[A-Za-z0-9]{1,8})?$"));
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const qint64 self = ownProcessId();
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1Char('.')))
            continue;
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        const qint64 pid = m.captured(1).toLongLong();
        // One of this process's own may be on its way still.
        if (pid == self || processRuns(pid))
            continue;
        QFile::remove(dir.filePath(name));
    }
}

QString keepAside(const QString &target)
{
    for (int attempt = 0;; ++attempt) {
        const QString backup = temporaryName(target, QStringLiteral("old"));
#ifdef Q_OS_WIN
        const QString from = QDir::toNativeSeparators(target), to = QDir::toNativeSeparators(backup);
        if (CreateHardLinkW(reinterpret_cast<LPCWSTR>(to.utf16()), reinterpret_cast<LPCWSTR>(from.utf16()), nullptr))
            return backup;
        const bool taken = GetLastError() == ERROR_ALREADY_EXISTS;
#else
        if (::link(QFile::encodeName(target).constData(), QFile::encodeName(backup).constData()) == 0)
            return backup;
        const bool taken = errno == EEXIST;
#endif
        if (taken && attempt < 100)
            continue;
        // A file system without hard links (FAT, some network shares) gets a copy.
        QFile file(target);
        if (file.copy(backup))
            return backup;
        throw WriteError(target, cannotReplaceReason(file.errorString()));
    }
}

namespace {

// Renames `from` onto `to`, replacing a file there in one step; the error
// text when that fails.
std::optional<QString> renameOnto(const QString &from, const QString &to)
{
#ifdef Q_OS_WIN
    const QString source = QDir::toNativeSeparators(from), target = QDir::toNativeSeparators(to);
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()), reinterpret_cast<LPCWSTR>(target.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return qt_error_string(static_cast<int>(GetLastError()));
#else
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return qt_error_string(errno);
#endif
    return std::nullopt;
}

} // namespace

void setReplaceHook(std::function<void(const QString &target)> hook)
{
    replaceHook() = std::move(hook);
}

void placeFile(const QString &temp, const QString &target)
{
    endHereWhenAsked();
    if (replaceHook())
        replaceHook()(target);
    if (QFileInfo::exists(target)) {
        // Keep the permissions the user gave the file being replaced.
        QFile::setPermissions(temp, QFile::permissions(target));
    }
    if (const std::optional<QString> error = renameOnto(temp, target))
        throw WriteError(target, cannotReplaceReason(*error));
}

bool putBack(const QString &backup, const QString &target)
{
    return !renameOnto(backup, target);
}

} // namespace sheets
