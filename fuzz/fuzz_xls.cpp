// libFuzzer target: Workbook bytes as a file, meant for .xls/.et (OLE2 and bare BIFF) inputs.
#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::workbookBytes(data, size);
    return 0;
}
