#pragma once

#include "value.h"
#include "workbook.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace cells {

/// Reads a text as a decimal number, with the forms sheets::readNumber
/// accepts, but never rounds away a digit the text holds: nothing when the
/// text is no number; the number of sheets::exactNumber when there is one (an
/// 18-digit ID keeps all 18 digits); otherwise the text of the exact decimal
/// ("3.14159265358979323846", "1.0e+400").
std::optional<sheets::Value> readDecimal(QStringView text);

/// The value an extraction row takes from a cell: a number cell's number
/// (its integer when whole); a text that contains "." or has at most 8
/// characters becomes the number of sheets::exactNumber when it gives one;
/// any other text stays.
sheets::Value extractionValue(const sheets::RawCell &cell);

/// The text a filter condition tests: a number (a number cell, or a text that
/// reads as one, with no length limit) as its integer digits when whole, else
/// its text form; any other cell its text.
QString filterText(const sheets::RawCell &cell);

/// The text of a cell in a column summary: a whole number cell as integer
/// digits ("7"), every other cell its raw value's text form ("3.14").
QString summaryText(const sheets::RawCell &cell);

/// What the result view shows for a value.
using sheets::viewText;

/// The cell the export writes for a text of the result view: when the text
/// contains "." or, with `changshi`, has at most 8 characters, the number of
/// sheets::exactNumber (an integer a number cell cannot hold keeps the text);
/// otherwise, or when it gives no number, the text itself.
sheets::Value exportValue(const QString &text, bool changshi);

} // namespace cells
