#pragma once

// What the fuzz targets run on one input, as plain functions: the libFuzzer
// targets call them, and a plain test replays saved inputs through them in
// the sanitizer build. Each returns normally for any input; a fault shows as
// a sanitizer report or an abort.

#include <cstddef>
#include <cstdint>

namespace fuzz {

/// The bytes as a workbook file, read as pelmix-cli raw reads it (the format
/// chosen by the first bytes): the first sheets and every stored cell.
void workbookBytes(const std::uint8_t *data, std::size_t size);

/// An .xlsx from its parts: the input is the contents of xl/worksheets/
/// sheet1.xml, xl/sharedStrings.xml, xl/styles.xml, xl/workbook.xml,
/// xl/_rels/workbook.xml.rels, [Content_Types].xml and _rels/.rels in this
/// order, separated by NUL bytes (XML holds none); the parts not given are
/// those of a plain one-sheet workbook, or absent. Bytes that start as a zip
/// are taken as a whole file.
void xlsxParts(const std::uint8_t *data, std::size_t size);

/// The bytes (UTF-8) as a condition: evaluated alone, through the label
/// scheme and through the cell scheme, with the quick tests checked against
/// the full evaluation.
void condition(const std::uint8_t *data, std::size_t size);

/// The bytes as an XML part, read by the .xlsx reader's fast scanner and by
/// expat: whatever the scanner reads to the end (in one piece and in small
/// pieces), expat must read with the same events.
void xmlScan(const std::uint8_t *data, std::size_t size);

} // namespace fuzz
