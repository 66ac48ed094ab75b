// The boot environment parser on arbitrary region contents: block states,
// the choice between the two copies and the list built from the chosen one.
// Nothing may be read past a region (each is its own heap block), and every
// list that forms an image must read back equal from it.
//
// Input: a flags byte (bit 0/1: give region 1/2 a right CRC, bit 2/3: region
// 1/2 is a bad block), a fill byte for each region, then the start of region
// 1 and of region 2 (the rest split in two halves).
#include "BootEnvStore.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace bootvars;

namespace {

// The two regions are heap blocks of their own, made once: a fresh block of
// this size per input is mapped and unmapped by the sanitizer's allocator,
// which cost more than the parsing.
unsigned char* makeRegion(int which, const uint8_t* data, size_t size, uint8_t fill, bool fixCrc)
{
    static std::unique_ptr<unsigned char[]> blocks[2] = {std::unique_ptr<unsigned char[]>(new unsigned char[kRegionSize]),
                                                         std::unique_ptr<unsigned char[]>(new unsigned char[kRegionSize])};
    unsigned char* region = blocks[which].get();
    std::memset(region, fill, kRegionSize);
    std::memcpy(region, data, size < kRegionSize ? size : kRegionSize);
    if (fixCrc) {
        const uint32_t crc = BootEnvStore::RegionCrc(region);
        for (int i = 0; i < 4; ++i)
            region[size_t(i)] = uint8_t(crc >> (8 * i));
    }
    return region;
}

// Where the closing empty string of a valid region lies.
size_t closingNul(const unsigned char* region)
{
    size_t pos = kDataOffset;
    while (region[pos] != 0)
        pos += std::strlen(reinterpret_cast<const char*>(region + pos)) + 1;
    return pos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static FILE* devNull = std::fopen("/dev/null", "w");
    static BootEnvStore store("none", [](const std::string&, bool) { return nullptr; });
    store.setErrorStream(devNull);
    store.setTrace(true);

    const uint8_t flags = data[0];
    const size_t half = (size - 3) / 2;
    unsigned char* region1 = makeRegion(0, data + 3, half, data[1], flags & 1);
    unsigned char* region2 = makeRegion(1, data + 3 + half, size - 3 - half, data[2], flags & 2);

    const BlockState_t state1 = (flags & 4) ? BLOCK_BAD : store.DetermineBlockState(kRegion1Offset, region1);
    const BlockState_t state2 = (flags & 8) ? BLOCK_BAD : store.DetermineBlockState(kRegion2Offset, region2);
    int chosen = 0;
    bool otherUsable = false;
    if (store.ChooseRegion(state1, region1[4], state2, region2[4], chosen, otherUsable) != RC_OK) {
        if (state1 == BLOCK_VALID || state2 == BLOCK_VALID)
            std::abort();
        return 0;
    }
    const unsigned char* current = chosen == 1 ? region1 : region2;
    if ((chosen == 1 ? state1 : state2) != BLOCK_VALID)
        std::abort();
    if (otherUsable != ((chosen == 1 ? state2 : state1) != BLOCK_BAD))
        std::abort();

    const EnvList list = BootEnvStore::ListFromRegion(current);
    for (const std::string& entry : list) {
        if (entry.empty() || entry.find('\0') != std::string::npos)
            std::abort();
    }

    Region image;
    const int rc = store.FormDataImage(list, image, current[4]);
    if (rc == RC_IMAGE_TOO_BIG) {
        // Only a list that closes on the region's last byte is refused.
        if (closingNul(current) != kRegionSize - 1)
            std::abort();
        return 0;
    }
    if (rc != RC_OK || image.size() != kRegionSize)
        std::abort();
    if (store.DetermineBlockState(kRegion1Offset, image.data()) != BLOCK_VALID)
        std::abort();
    if (image[4] != uint8_t(current[4] + 1) || BootEnvStore::ListFromRegion(image.data()) != list)
        std::abort();
    // The data up to the closing empty string is the same bytes.
    if (std::memcmp(image.data() + kDataOffset, current + kDataOffset, closingNul(current) + 1 - kDataOffset) != 0)
        std::abort();
    return 0;
}
