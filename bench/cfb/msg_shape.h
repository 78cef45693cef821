// cfb benchmarks: the tree of one message-shaped file, as a list of storages and streams to write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace cfbbench {

struct Item {
    int parent;     // index of the storage item, -1 for the root
    bool storage;
    std::string name;
    uint32_t size;  // stream bytes
};

// About 40 streams: the top-level property and value streams, the name-id storage, two
// recipients and one attachment; every tenth file carries a 200 KB attachment and a 200 KB body.
inline std::vector<Item> messageShape(uint32_t fileNo) {
    std::vector<Item> items;
    char name[64];
    const bool heavy = fileNo % 10 == 0;
    items.push_back({-1, false, "__properties_version1.0", 32 + 16 * 30});
    const uint32_t valueTags[] = {0x001A001F, 0x0037001F, 0x003D001F, 0x0070001F, 0x0C1A001F, 0x0C1F001F,
                                  0x0E02001F, 0x0E03001F, 0x0E04001F, 0x1000001F, 0x1013001F, 0x1035001F,
                                  0x5D01001F, 0x5D02001F, 0x10090102, 0x00710102, 0x300B0102, 0x0FFF0102,
                                  0x8000101F, 0x8001001F, 0x8002001F, 0x8003001F};
    uint32_t i = 0;
    for (uint32_t tag : valueTags) {
        std::snprintf(name, sizeof name, "__substg1.0_%08X", tag);
        uint32_t size = 16 + (fileNo * 131 + i * 977) % 700;
        if (tag == 0x1000001F) size = heavy ? 200 * 1024 : 3000 + fileNo % 4000;
        items.push_back({-1, false, name, size});
        ++i;
    }
    const int nameid = int(items.size());
    items.push_back({-1, true, "__nameid_version1.0", 0});
    items.push_back({nameid, false, "__substg1.0_00020102", 48});
    items.push_back({nameid, false, "__substg1.0_00030102", 96});
    items.push_back({nameid, false, "__substg1.0_00040102", 120});
    for (uint32_t r = 0; r < 2; ++r) {
        std::snprintf(name, sizeof name, "__recip_version1.0_#%08X", r);
        const int rs = int(items.size());
        items.push_back({-1, true, name, 0});
        items.push_back({rs, false, "__properties_version1.0", 8 + 16 * 8});
        items.push_back({rs, false, "__substg1.0_3001001F", 30});
        items.push_back({rs, false, "__substg1.0_3003001F", 44});
        items.push_back({rs, false, "__substg1.0_39FE001F", 44});
        items.push_back({rs, false, "__substg1.0_0FFF0102", 80});
    }
    const int as = int(items.size());
    items.push_back({-1, true, "__attach_version1.0_#00000000", 0});
    items.push_back({as, false, "__properties_version1.0", 8 + 16 * 10});
    items.push_back({as, false, "__substg1.0_3707001F", 40});
    items.push_back({as, false, "__substg1.0_3704001F", 24});
    items.push_back({as, false, "__substg1.0_370E001F", 20});
    items.push_back({as, false, "__substg1.0_37010102", heavy ? 200 * 1024 : 1500 + fileNo % 20000});
    return items;
}

} // namespace cfbbench
