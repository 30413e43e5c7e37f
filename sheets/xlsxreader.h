#pragma once

#include "workbook.h"

namespace sheets::xlsx {

/// Opens an Office Open XML workbook (a zip). Throws ReadError: damaged zip,
/// .xlsb, no workbook part, encrypted parts.
std::unique_ptr<WorkbookReader> open(const QString &path);

} // namespace sheets::xlsx
