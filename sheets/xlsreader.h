#pragma once

#include "workbook.h"

#include <QByteArray>

namespace sheets::xls {

/// Whether the first bytes are the BOF record of a bare BIFF2-4 worksheet
/// (a record stream without an OLE2 container).
bool isBareBiff(const QByteArray &head);

/// Opens an OLE2 workbook (.xls/.et: BIFF5 "Book" or BIFF8 "Workbook" stream)
/// or a bare BIFF2-4 worksheet. Throws ReadError: damaged container,
/// encrypted workbook (FILEPASS, or an encrypted .xlsx package), no workbook stream.
std::unique_ptr<WorkbookReader> open(const QString &path);

} // namespace sheets::xls
