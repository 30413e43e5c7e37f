#pragma once

#include <QString>
#include <QStringList>

// The comma lists users type into the tools' boxes.
namespace core {

/// `text` less the commas at both of its ends (nothing else is cut).
QString stripOuterCommas(const QString &text);

/// stripOuterCommas(text) split at every ",": pieces exactly as typed, inner
/// empty pieces kept; the empty list when nothing is left.
QStringList splitList(const QString &text);

} // namespace core
