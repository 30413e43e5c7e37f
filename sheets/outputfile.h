#pragma once
// Output files: what may be written, and putting a finished file in place so
// that a name that existed is never missing, not even for an instant.

#include "errors.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace sheets {

/// "文件只读，不能覆盖"
QString readOnlyReason();

/// readOnlyReason() + "：" + path
QString readOnlyText(const QString &path);

/// "输出文件不能覆盖输入文件：" + path
QString overwritesInputText(const QString &path);

/// Whether `path` names an existing file that must not be replaced: it has
/// no write permission at all (the read-only attribute), or this user may
/// not write it. False for a missing file and for a folder.
bool isReadOnly(const QString &path);

/// Whether the two paths name one existing file: the same file reached
/// through a symbolic link, another spelling of its folder, a hard link, or
/// another letter case where the file system ignores case.
bool sameFile(const QString &a, const QString &b);

/// The refusal of a run that reads `inputs` and writes `outputs`: the text of
/// overwritesInputText() for the first output that is one of the inputs,
/// else readOnlyText() for the first output that is read-only; the empty
/// text when every output may be written.
QString outputRefusal(const QStringList &outputs, const QStringList &inputs);

/// A new hidden name beside `target` for a file on its way there:
/// "." + file name + ".pelmix-" + process id + "-" + six digits + "." + kind.
/// The process id tells a later run whether the file is left over.
QString temporaryName(const QString &target, const QString &kind);

/// Removes from `folder` the temporaries of temporaryName() (and the ones the
/// zip library makes beside them) whose process no longer runs: what a
/// killed or crashed run left behind.
void removeStaleTemporaries(const QString &folder);

/// Renames the finished file `temp` onto `target`, replacing a file of that
/// name in one step and giving the new file the permissions of the old.
/// Throws WriteError naming `target`.
void placeFile(const QString &temp, const QString &target);

/// Gives the existing file `target` a second, temporary name beside it (see
/// temporaryName()) and returns that name: a hard link where the file system
/// has them, else a copy. The file keeps its own name all the while. Throws
/// WriteError naming `target`.
QString keepAside(const QString &target);

/// For tests: a function placeFile() calls with its target just before the
/// rename, which may throw to stand for a rename that fails. Unset (the
/// default) it does nothing.
void setReplaceHook(std::function<void(const QString &target)> hook);

/// Puts `backup` (of keepAside()) back under `target` in one rename,
/// replacing what stands there now. False when that fails.
bool putBack(const QString &backup, const QString &target);

/// The reason of a target that another program holds open or that may not be replaced.
QString cannotReplaceReason(const QString &detail);

} // namespace sheets
