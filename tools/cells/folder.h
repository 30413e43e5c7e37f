#pragma once

#include <QString>
#include <QStringList>

namespace cells {

/// The log text of a finished scan: the folder, the count and every file
/// name (without folder), HTML with "<br/>" line breaks.
QString scanLog(const QString &folder, const QStringList &files);

} // namespace cells
