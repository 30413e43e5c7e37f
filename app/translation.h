#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

/// The folders where Qt's own Chinese texts (qtbase_zh_CN.qm) are looked for,
/// first match wins: where Qt keeps its translations, then beside the program
/// and its "translations" subfolder (a copied program brings its own).
QStringList qtTranslationDirs();

/// Loads qtbase_zh_CN.qm from the first of `dirs` that has it and installs it
/// on the application, so Qt's dialogs and standard buttons speak Chinese like
/// the rest of the program. False when no folder has it; the program then runs
/// with Qt's English texts.
bool installQtTranslation(QCoreApplication &app, const QStringList &dirs = qtTranslationDirs());
