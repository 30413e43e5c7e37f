// libFuzzer target: A condition text through the evaluator and both schemes.
#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::condition(data, size);
    return 0;
}
