// Symbolic links for tests about links. QFile::link makes a shortcut (.lnk)
// on Windows, a plain file that no file API follows; symbolicLink() makes a
// real link there, which Windows allows only in developer mode or to an
// administrator, and which Wine reports as made without making it.
#pragma once

#include <QFileInfo>
#include <QString>
#include <QTest>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <QDir>
#include <windows.h>
#else
#include <QFile>
#endif

namespace testcommon {

/// Makes `link` a symbolic link to `target`; whether the link is there.
inline bool symbolicLink(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    DWORD flags = 0x2; // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (QFileInfo(target).isDir())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    const QString from = QDir::toNativeSeparators(link), to = QDir::toNativeSeparators(target);
    return CreateSymbolicLinkW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()), flags)
        && QFileInfo(link).isSymLink();
#else
    return QFile::link(target, link) && QFileInfo(link).isSymLink();
#endif
}

} // namespace testcommon

/// Makes `link` a symbolic link to `target`, or skips the test (the row) on
/// Windows where none can be made; elsewhere that is a failure.
#ifdef Q_OS_WIN
#define SYMBOLIC_LINK_OR_SKIP(target, link)                                                                           \
    do {                                                                                                              \
        if (!testcommon::symbolicLink(target, link))                                                                  \
            QSKIP("no symbolic link can be made here (Windows needs developer mode or an administrator; Wine makes " \
                  "none)");                                                                                           \
    } while (false)
#else
#define SYMBOLIC_LINK_OR_SKIP(target, link) QVERIFY(testcommon::symbolicLink(target, link))
#endif
