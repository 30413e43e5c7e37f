// Packages a test zips itself from parts: the hand-made .xlsx files our
// writer never makes (a cell far out in the grid, damaged or hostile parts).
// A test that includes this links libzip (PkgConfig::LIBZIP).
#pragma once

#include <zip.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <utility>
#include <vector>

namespace testcommon {

using ZipParts = std::vector<std::pair<QString, QByteArray>>;

/// Zips `parts` (name, content) into a new file at `path`; false on failure.
inline bool writeZip(const QString &path, const ZipParts &parts)
{
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    for (const auto &[name, content] : parts) {
        zip_source_t *src = zip_source_buffer(z, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
        if (!src || zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(z);
            return false;
        }
    }
    return zip_close(z) == 0;
}

/// The parts of a workbook with one sheet whose <sheetData> holds `rows`
/// (<row> elements), found by the usual part names.
inline ZipParts oneSheetBook(const QByteArray &rows)
{
    const QByteArray rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    return {
        {QStringLiteral("_rels/.rels"),
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {QStringLiteral("xl/workbook.xml"),
         "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + rel
             + "\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId1\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows
             + "</sheetData></worksheet>"},
    };
}

/// A workbook of a few bytes whose used range is the whole grid: one number
/// at A1048576 and one at XFD1048576.
inline bool writeWholeGridBook(const QString &path)
{
    return writeZip(path, oneSheetBook("<row r=\"1048576\"><c r=\"A1048576\"><v>5</v></c>"
                                       "<c r=\"XFD1048576\"><v>1</v></c></row>"));
}

} // namespace testcommon
