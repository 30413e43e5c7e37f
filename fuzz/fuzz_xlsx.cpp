// libFuzzer target: An .xlsx from its parts (or a whole zip): see fuzz::xlsxParts.
#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::xlsxParts(data, size);
    return 0;
}
