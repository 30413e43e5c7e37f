#pragma once

#include "biffglobals.h"
#include "workbook.h"

namespace sheets::xls {

/// Reads the records of one worksheet substream, from after its BOF up to
/// its EOF, into a Sheet; embedded substreams (charts) are passed over.
/// `ownFormats`: a bare BIFF2-4 worksheet, whose format, XF, code page and
/// date records come among its cells and go into `g`. Throws Damaged,
/// Encrypted and TooLarge.
Sheet parseWorksheet(Globals &g, bool ownFormats, Records &records);

} // namespace sheets::xls
