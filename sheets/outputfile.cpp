#include "outputfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <QDateTime>
#include <QMutex>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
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
#include <fcntl.h>
#include <sys/file.h>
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

// Tests race a second run against this one while it holds its
// temporaries and backups, just before it puts its first file in place: the
// variable holds how long to wait there, in milliseconds. Unset, as everywhere
// but in those tests, it does nothing.
void pauseWhenAsked()
{
    static std::atomic<bool> paused{false};
    if (!qEnvironmentVariableIsSet("PELMIX_TEST_PAUSE_BEFORE_PLACING") || paused.exchange(true))
        return;
    QThread::msleep(static_cast<unsigned long>(qEnvironmentVariableIntValue("PELMIX_TEST_PAUSE_BEFORE_PLACING")));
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


QString specialFileReason()
{
    return QStringLiteral("不是普通文件（可能是管道或设备），不能读写");
}

bool isSpecialFile(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    return false; // a folder holds no pipes or devices there
#else
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
#endif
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


namespace {

// ------------------------------------------------------------ test faults

// Tests make one step of a write fail as a full disk, a broken network share
// or a refused system call would: PELMIX_TEST_FAULTS holds steps such as
// "fsync" (every time) or "rename@3" (only the third time). Unset, as
// everywhere but in those tests, nothing fails.
bool injectedFault(const char *step)
{
    struct Plan
    {
        std::map<QByteArray, int> when; // 0: every time
        std::map<QByteArray, std::atomic<int>> seen;
    };
    static Plan *plan = [] {
        if (!qEnvironmentVariableIsSet("PELMIX_TEST_FAULTS"))
            return static_cast<Plan *>(nullptr);
        auto *p = new Plan;
        for (const QByteArray &item : qgetenv("PELMIX_TEST_FAULTS").split(',')) {
            const QList<QByteArray> parts = item.trimmed().split('@');
            if (parts[0].isEmpty())
                continue;
            p->when[parts[0]] = parts.size() > 1 ? parts[1].toInt() : 0;
            p->seen[parts[0]] = 0;
        }
        return p;
    }();
    if (!plan)
        return false;
    const auto it = plan->when.find(QByteArray(step));
    if (it == plan->when.end())
        return false;
    const int count = ++plan->seen[it->first];
    return it->second == 0 || it->second == count;
}

QMutex &notesMutex()
{
    static QMutex mutex;
    return mutex;
}

QStringList &notes()
{
    static QStringList list;
    return list;
}

void addNote(const QString &note)
{
    QMutexLocker lock(&notesMutex());
    notes() << note;
}

QString systemError(int code)
{
    return qt_error_string(code);
}

#ifdef Q_OS_WIN
std::wstring nativeName(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Locks are taken on a byte far beyond any data: Windows locks are
// mandatory, and a lock on the data itself would stop others reading it.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

bool lockHandle(HANDLE h, bool wait)
{
    OVERLAPPED ov = {};
    ov.Offset = 0;
    ov.OffsetHigh = kLockOffsetHigh;
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return LockFileEx(h, flags, 0, 1, 0, &ov);
}

void unlockHandle(HANDLE h)
{
    OVERLAPPED ov = {};
    ov.OffsetHigh = kLockOffsetHigh;
    UnlockFileEx(h, 0, 1, 0, &ov);
}
#else
// flock, not fcntl: an fcntl lock belongs to the process and goes when any of
// its descriptors of the file closes, so a clean-up in this very process (a
// second output of one compare) would take and drop the lock of its own
// temporary. An flock lock belongs to the open file: a second open in the same
// process is refused like any other run. Linux passes flock on NFS to the
// server (as a whole-file lock) and on SMB mounts to the server's locks.
bool lockFd(int fd, bool wait)
{
    int status;
    do {
        status = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (status != 0 && errno == EINTR);
    return status == 0;
}

int openNoFollow(const QByteArray &name, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(name.constData(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
#endif

// Bytes of a name as the file system stores it.
int nameLength(const QString &name)
{
#ifdef Q_OS_WIN
    return name.size(); // UTF-16 units, 255 at most
#else
    return QFile::encodeName(name).size(); // bytes, 255 at most
#endif
}

constexpr int kMaxNameLength = 255;

// Why a file could not be made in `folder`, as a WriteError naming `path`.
[[noreturn]] void throwCannotCreate(const QString &path, const QString &folder, const QString &detail)
{
    const QFileInfo dirInfo(folder);
    if (!dirInfo.exists())
        throw WriteError(path, QStringLiteral("保存位置所在的文件夹不存在（%1）").arg(detail));
    if (!dirInfo.isDir())
        throw WriteError(path, QStringLiteral("保存位置的上级路径不是文件夹（%1）").arg(detail));
    throw WriteError(path, QStringLiteral("无法在保存位置创建文件，可能没有写入权限（%1）").arg(detail));
}

} // namespace

QString temporaryName(const QString &target, const QString &kind)
{
    const QFileInfo info(target);
    const QString tail = QStringLiteral(".pelmix-%1-%2.%3")
                             .arg(ownProcessId())
                             .arg(QRandomGenerator::global()->bounded(1000000), 6, 10, QLatin1Char('0'))
                             .arg(kind);
    // As long as the target's name, or at most 255 bytes; short names keep
    // their whole name (the clean-up needs none of it).
    const int limit = std::min(kMaxNameLength, std::max(nameLength(info.fileName()), 64));
    QString name = info.fileName();
    while (!name.isEmpty() && nameLength(QLatin1Char('.') + name + tail) > limit) {
        name.chop(1);
        if (!name.isEmpty() && QChar(name.back()).isHighSurrogate())
            name.chop(1);
    }
    return info.absolutePath() + QStringLiteral("/.") + name + tail;
}

// --------------------------------------------------------- TemporaryFile

TemporaryFile::~TemporaryFile()
{
    remove();
}

TemporaryFile::TemporaryFile(TemporaryFile &&other) noexcept
    : m_path(std::exchange(other.m_path, QString())), m_handle(std::exchange(other.m_handle, -1))
{
}

TemporaryFile &TemporaryFile::operator=(TemporaryFile &&other) noexcept
{
    if (this != &other) {
        remove();
        m_path = std::exchange(other.m_path, QString());
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

void TemporaryFile::closeHandle()
{
    if (m_handle == -1)
        return;
#ifdef Q_OS_WIN
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
#else
    ::close(static_cast<int>(m_handle));
#endif
    m_handle = -1;
}

void TemporaryFile::remove()
{
    if (m_path.isEmpty())
        return;
#ifdef Q_OS_WIN
    closeHandle();
    DeleteFileW(nativeName(m_path).c_str());
#else
    // Removed while still locked: no other run can take it over meanwhile.
    ::unlink(QFile::encodeName(m_path).constData());
    closeHandle();
#endif
    m_path.clear();
}

QString TemporaryFile::release()
{
    closeHandle();
    return std::exchange(m_path, QString());
}

void TemporaryFile::fail(int code)
{
#ifdef Q_OS_WIN
    m_diskFull = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
#else
    m_diskFull = code == ENOSPC || code == EDQUOT;
#endif
    m_error = systemError(code);
}

TemporaryFile TemporaryFile::create(const QString &target, const QString &kind)
{
    TemporaryFile file;
    for (int attempt = 0;; ++attempt) {
        const QString candidate = temporaryName(target, kind);
#ifdef Q_OS_WIN
        // Shared for deletion, so that the finished file can be renamed.
        const HANDLE h = injectedFault("create")
            ? (SetLastError(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE)
            : CreateFileW(nativeName(candidate).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            lockHandle(h, false); // new and unique: nobody else holds it
            file.m_path = candidate;
            file.m_handle = reinterpret_cast<qintptr>(h);
            return file;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS && attempt < 100)
            continue;
        const QString detail = systemError(static_cast<int>(code));
#else
        const int fd = injectedFault("create") ? (errno = EACCES, -1)
                                               : openNoFollow(QFile::encodeName(candidate),
                                                              O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            // A file system without locks (ENOLCK) still gets the file: the
            // age rule of the clean-up then guards it alone.
            lockFd(fd, false);
            file.m_path = candidate;
            file.m_handle = fd;
            return file;
        }
        const int code = errno;
        if (code == EEXIST && attempt < 100)
            continue;
        const QString detail = systemError(code);
#endif
        throwCannotCreate(target, QFileInfo(target).absolutePath(), detail);
    }
}

bool TemporaryFile::write(const char *data, std::size_t size)
{
    while (size > 0) {
#ifdef Q_OS_WIN
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD done = 0;
        if (injectedFault("write")) {
            fail(ERROR_DISK_FULL);
            return false;
        }
        if (!WriteFile(reinterpret_cast<HANDLE>(m_handle), data, chunk, &done, nullptr)) {
            fail(static_cast<int>(GetLastError()));
            return false;
        }
#else
        if (injectedFault("write")) {
            fail(ENOSPC);
            return false;
        }
        const ssize_t done = ::write(static_cast<int>(m_handle), data, size);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
            return false;
        }
#endif
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

bool TemporaryFile::seek(qint64 offset)
{
#ifdef Q_OS_WIN
    LARGE_INTEGER to;
    to.QuadPart = offset;
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(m_handle), to, nullptr, FILE_BEGIN)) {
        fail(static_cast<int>(GetLastError()));
        return false;
    }
#else
    if (::lseek(static_cast<int>(m_handle), static_cast<off_t>(offset), SEEK_SET) < 0) {
        fail(errno);
        return false;
    }
#endif
    return true;
}

qint64 TemporaryFile::position()
{
#ifdef Q_OS_WIN
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    if (!SetFilePointerEx(reinterpret_cast<HANDLE>(m_handle), zero, &at, FILE_CURRENT)) {
        fail(static_cast<int>(GetLastError()));
        return -1;
    }
    return at.QuadPart;
#else
    const off_t at = ::lseek(static_cast<int>(m_handle), 0, SEEK_CUR);
    if (at < 0)
        fail(errno);
    return at;
#endif
}

qint64 TemporaryFile::read(char *data, std::size_t size)
{
#ifdef Q_OS_WIN
    DWORD done = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)),
                  &done, nullptr)) {
        fail(static_cast<int>(GetLastError()));
        return -1;
    }
    return done;
#else
    for (;;) {
        const ssize_t done = ::read(static_cast<int>(m_handle), data, size);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0)
            fail(errno);
        return done;
    }
#endif
}

bool TemporaryFile::truncate()
{
#ifdef Q_OS_WIN
    if (!seek(0))
        return false;
    if (!SetEndOfFile(reinterpret_cast<HANDLE>(m_handle))) {
        fail(static_cast<int>(GetLastError()));
        return false;
    }
#else
    if (::ftruncate(static_cast<int>(m_handle), 0) != 0) {
        fail(errno);
        return false;
    }
    if (!seek(0))
        return false;
#endif
    return true;
}

bool TemporaryFile::sync()
{
#ifdef Q_OS_WIN
    if (injectedFault("fsync")) {
        fail(ERROR_WRITE_FAULT);
        return false;
    }
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(m_handle))) {
        fail(static_cast<int>(GetLastError()));
        return false;
    }
#else
    if (injectedFault("fsync")) {
        fail(EIO);
        return false;
    }
    int status;
    do {
        status = ::fsync(static_cast<int>(m_handle));
    } while (status != 0 && errno == EINTR);
    if (status != 0) {
        fail(errno);
        return false;
    }
#endif
    return true;
}

// ---------------------------------------------------------------- clean-up

void removeStaleTemporaries(const QString &folder)
{
    // Older versions let the zip library write "<name>.XXXXXX" beside the
    // file it was given; the file name part may be shortened to nothing.
    static const QRegularExpression pattern(
        QStringLiteral("^\\..*\\.pelmix-\\d{1,10}-\\d{6}\\.(?:tmp|old)(?:\\.[A-Za-z0-9]{1,8})?$"));
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QString &name : names) {
        if (!name.startsWith(QLatin1Char('.')) || !pattern.match(name).hasMatch())
            continue;
        const QString path = dir.filePath(name);
        const QFileInfo info(path);
        if (info.isSymLink() || !info.isFile())
            continue;
        // Young ones may be on their way to being locked.
        if (info.lastModified().toUTC().secsTo(now) < kStaleAfterSeconds)
            continue;
#ifdef Q_OS_WIN
        const HANDLE h = CreateFileW(nativeName(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            continue;
        const bool free = lockHandle(h, false);
        if (free)
            unlockHandle(h);
        CloseHandle(h);
        if (free)
            DeleteFileW(nativeName(path).c_str());
#else
        const QByteArray native = QFile::encodeName(path);
        // Opened for writing where allowed: NFS gives an exclusive lock only
        // on a file open for writing. Never blocks, not even on a pipe.
        int fd = openNoFollow(native, O_RDWR | O_NONBLOCK);
        if (fd < 0 && errno == EACCES)
            fd = openNoFollow(native, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat opened, named;
        // Removed only while this run holds its lock, and only if the name
        // still is that file; a lock that cannot be asked for (ENOLCK) never
        // makes a file look unowned.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lockFd(fd, false)
            && ::lstat(native.constData(), &named) == 0 && named.st_ino == opened.st_ino
            && named.st_dev == opened.st_dev)
            ::unlink(native.constData());
        ::close(fd);
#endif
    }
}

// ------------------------------------------------------------ placing

QString cannotReplaceReason(const QString &detail)
{
    return QStringLiteral("无法保存为目标文件，同名文件可能正被其他程序打开或没有写入权限（%1）").arg(detail);
}

QStringList takeWriteNotes()
{
    QMutexLocker lock(&notesMutex());
    return std::exchange(notes(), QStringList());
}

namespace {

QString ownerNotKeptNote(const QString &target)
{
    return QStringLiteral("已替换 %1，但未能保留原文件的所有者或所属组（没有权限），新文件属于当前用户，"
                          "其他用户可能无法再访问它")
        .arg(QDir::toNativeSeparators(target));
}

// Renames `from` onto `to`, replacing a file there in one step; the error
// text when that fails.
std::optional<QString> renameOnto(const QString &from, const QString &to, const char *step)
{
#ifdef Q_OS_WIN
    if (injectedFault(step))
        return systemError(ERROR_ACCESS_DENIED);
    if (!MoveFileExW(nativeName(from).c_str(), nativeName(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return systemError(static_cast<int>(GetLastError()));
#else
    if (injectedFault(step))
        return systemError(EIO);
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return systemError(errno);
#endif
    return std::nullopt;
}

#ifdef Q_OS_WIN
// Replaces `to` by `from` keeping the replaced file's attributes and access
// rights. ReplaceFileW may leave the old file under the backup name it is
// given (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2); it is then put back.
std::optional<QString> replaceKeeping(const QString &from, const QString &to)
{
    if (injectedFault("rename"))
        return systemError(ERROR_ACCESS_DENIED);
    const QString backup = temporaryName(to, QStringLiteral("old"));
    if (ReplaceFileW(nativeName(to).c_str(), nativeName(from).c_str(), nativeName(backup).c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr)) {
        DeleteFileW(nativeName(backup).c_str());
        return std::nullopt;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
        MoveFileExW(nativeName(backup).c_str(), nativeName(to).c_str(), MOVEFILE_WRITE_THROUGH);
    return systemError(static_cast<int>(code));
}
#endif

} // namespace

void setReplaceHook(std::function<void(const QString &target)> hook)
{
    replaceHook() = std::move(hook);
}

void placeFile(TemporaryFile &temp, const QString &target)
{
    try {
        pauseWhenAsked();
        endHereWhenAsked();
        if (replaceHook())
            replaceHook()(target);
    } catch (...) {
        temp.remove();
        throw;
    }
    std::optional<QString> error;
    bool ownerLost = false; // told only once the file is in place
#ifdef Q_OS_WIN
    // ReplaceFileW opens the replacement itself; the age rule guards the
    // unlocked moment.
    temp.closeHandle();
    const DWORD attributes = GetFileAttributesW(nativeName(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        error = replaceKeeping(temp.path(), target);
    else
        error = renameOnto(temp.path(), target, "rename");
#else
    const QByteArray native = QFile::encodeName(target);
    struct stat old;
    if (::stat(native.constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        const int fd = static_cast<int>(temp.m_handle);
        // Keep the permissions, owner and group the file being replaced had.
        ::fchmod(fd, old.st_mode & 0777);
        struct stat mine;
        if (::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
            const bool refused = injectedFault("chown"); // as to a user who may not
            const bool kept = !refused && ::fchown(fd, old.st_uid, old.st_gid) == 0;
            if (!kept && !refused && mine.st_gid != old.st_gid) {
                // Another owner needs privileges; the group needs only membership.
                ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
            }
            ownerLost = !kept;
            ::fchmod(fd, old.st_mode & 0777); // again after chown, which may clear some
        }
    }
    error = renameOnto(temp.path(), target, "rename");
#endif
    if (error) {
        temp.remove();
        throw WriteError(target, cannotReplaceReason(*error));
    }
    temp.release(); // the lock goes with it; the name is the target's now
    if (ownerLost)
        addNote(ownerNotKeptNote(target));
}

TemporaryFile keepAside(const QString &target)
{
#ifdef Q_OS_WIN
    // The lock is taken on the file before its second name exists, so that
    // no clean-up ever sees the backup unlocked.
    const HANDLE h = CreateFileW(nativeName(target).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE && lockHandle(h, false)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString backup = temporaryName(target, QStringLiteral("old"));
            if (CreateHardLinkW(nativeName(backup).c_str(), nativeName(target).c_str(), nullptr)) {
                TemporaryFile file;
                file.m_path = backup;
                file.m_handle = reinterpret_cast<qintptr>(h);
                return file;
            }
            if (GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
        unlockHandle(h);
    }
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
#else
    const QByteArray native = QFile::encodeName(target);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lockFd(fd, false)) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString backup = temporaryName(target, QStringLiteral("old"));
            if (::link(native.constData(), QFile::encodeName(backup).constData()) == 0) {
                TemporaryFile file;
                file.m_path = backup;
                file.m_handle = fd;
                return file;
            }
            if (errno != EEXIST)
                break;
        }
    }
    if (fd >= 0)
        ::close(fd);
#endif
    // A file system without hard links (FAT, some network shares) or
    // without locks on a file open for reading (NFS) gets a locked copy.
    TemporaryFile copy = TemporaryFile::create(target, QStringLiteral("old"));
    QFile source(target);
    if (!isSpecialFile(target) && source.open(QIODevice::ReadOnly)) {
        char buffer[1 << 16];
        bool ok = true;
        for (;;) {
            const qint64 n = source.read(buffer, sizeof buffer);
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            if (!copy.write(buffer, static_cast<std::size_t>(n))) {
                ok = false;
                break;
            }
        }
        if (ok && copy.sync())
            return copy;
        throw WriteError(target, cannotReplaceReason(copy.errorText().isEmpty() ? source.errorString()
                                                                                 : copy.errorText()));
    }
    throw WriteError(target, cannotReplaceReason(source.errorString()));
}

bool putBack(TemporaryFile &backup, const QString &target)
{
    if (renameOnto(backup.path(), target, "putback"))
        return false;
    backup.release();
    return true;
}

QString keepBackup(TemporaryFile &backup, const QString &target)
{
    const QFileInfo info(target);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString kept =
        info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("（原文件备份") + stamp
        + QStringLiteral("）") + suffix;
    QString name = backup.path();
    if (!QFileInfo::exists(kept) && !renameOnto(backup.path(), kept, "keep"))
        name = kept;
    backup.release();
    return name;
}

// ------------------------------------------------------------ FolderLock

FolderLock FolderLock::take(const QString &folder, const QString &name)
{
    FolderLock lock;
    const QString path = QDir(folder).filePath(name);
#ifdef Q_OS_WIN
    // Open by one handle at a time, and gone when it closes (or the process
    // ends): a second run is refused with a sharing violation.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const HANDLE h = CreateFileW(nativeName(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            lock.m_path = path;
            lock.m_handle = reinterpret_cast<qintptr>(h);
            return lock;
        }
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
            return lock;
        if (code != ERROR_ACCESS_DENIED) // ERROR_ACCESS_DENIED: being deleted by the run before
            throwCannotCreate(folder, folder, systemError(static_cast<int>(code)));
        Sleep(50);
    }
    return lock;
#else
    const QByteArray native = QFile::encodeName(path);
    for (;;) {
        const int fd = openNoFollow(native, O_RDWR | O_CREAT, 0666);
        if (fd < 0)
            throwCannotCreate(folder, folder, systemError(errno));
        if (!lockFd(fd, false)) {
            const int code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK || code == EAGAIN)
                return lock;
            // No locks on this file system: nothing better can be had.
            lock.m_path = QString();
            lock.m_handle = -2;
            return lock;
        }
        // The run before may have removed the file after this one opened it:
        // then the lock is on a file without a name, and it is tried again.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && ::lstat(native.constData(), &named) == 0 && opened.st_ino == named.st_ino
            && opened.st_dev == named.st_dev) {
            lock.m_path = path;
            lock.m_handle = fd;
            return lock;
        }
        ::close(fd);
    }
#endif
}

FolderLock::~FolderLock()
{
    release();
}

FolderLock::FolderLock(FolderLock &&other) noexcept
    : m_path(std::exchange(other.m_path, QString())), m_handle(std::exchange(other.m_handle, -1))
{
}

FolderLock &FolderLock::operator=(FolderLock &&other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::exchange(other.m_path, QString());
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

void FolderLock::release()
{
    if (m_handle == -1)
        return;
#ifdef Q_OS_WIN
    CloseHandle(reinterpret_cast<HANDLE>(m_handle)); // removes the file
#else
    if (m_handle >= 0) {
        // Removed while held, so that the folder keeps no trace of the run.
        ::unlink(QFile::encodeName(m_path).constData());
        ::close(static_cast<int>(m_handle));
    }
#endif
    m_handle = -1;
    m_path.clear();
}

} // namespace sheets
