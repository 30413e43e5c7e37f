// libFuzzer target: an XML part through the fast scanner and expat; see fuzz::xmlScan.
#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::xmlScan(data, size);
    return 0;
}
