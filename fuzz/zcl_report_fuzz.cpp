// libFuzzer target: the attribute decoder of reports and read responses must never read past the data it is given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zcl/zcl_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    // An exact-size heap copy so that ASan sees any read past the end.
    std::vector<uint8_t> copy(data + 1, data + size);
    auto f = zcl_DecodeAttributeRecords(copy.empty() ? nullptr : copy.data(), copy.size(), data[0] & 1);
    if (f) {
        for (const zcl_AttrRecord &r : f->records) {
            if (r.bytes && r.length > 0 && (r.bytes < copy.data() || r.bytes + r.length > copy.data() + copy.size()))
                __builtin_trap();
            (void)zcl_ConvertAttributeValue(0x042A, r.attrId, r.dataType, r.value);
        }
    }
    return 0;
}
