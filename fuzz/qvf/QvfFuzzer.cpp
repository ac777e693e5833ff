#include <Quarvex/Data/DataComponentFactory.h>
#include <Quarvex/Data/SharedImageSet.h>
#include <Quarvex/IO/QuarvexFile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Any byte string must give a data list or an error, never a crash or an unbounded allocation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> buffer(data, data + size);
    Quarvex::QuarvexFile file(buffer);
    auto list = file.load();
    if (list) {
        // Whatever loaded must be consistent enough to write again.
        std::vector<uint8_t> out;
        Quarvex::QuarvexFile writer(out);
        writer.setCompressionOptions(0);
        writer.save(list->getAll());
    }
    return 0;
}
