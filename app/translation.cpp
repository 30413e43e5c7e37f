#include "translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

QStringList qtTranslationDirs()
{
    const QString exe = QCoreApplication::applicationDirPath();
    return {QLibraryInfo::location(QLibraryInfo::TranslationsPath), exe, exe + QStringLiteral("/translations")};
}

bool installQtTranslation(QCoreApplication &app, const QStringList &dirs)
{
    for (const QString &dir : dirs) {
        if (dir.isEmpty())
            continue;
        auto *translator = new QTranslator(&app);
        if (translator->load(QStringLiteral("qtbase_zh_CN"), dir) && QCoreApplication::installTranslator(translator))
            return true;
        delete translator;
    }
    return false;
}
