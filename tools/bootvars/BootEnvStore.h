// The boot loader's environment in flash: two redundant copies, each a block
// of 0x20000 bytes holding a CRC-32, an age count and the variables as
// NUL-ended "name=value" strings closed by an empty string. Reading judges
// both copies and takes the current one; storing writes the new list to the
// other copy first, so the copy that was read survives a failed write.
//
// Every operation returns a result code (0 on success); the codes are the
// exit codes of bootvars. Errors and, with the trace on, diagnostic lines go to
// the error stream.
#pragma once

#include "FlashDevice.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bootvars {

constexpr uint32_t kRegion1Offset = 0x60000;
constexpr uint32_t kRegion2Offset = 0x80000;
constexpr uint32_t kRegionSize = 0x20000;
constexpr uint32_t kDataOffset = 5; // after the CRC word and the age count

enum BlockState_t {
    BLOCK_BAD = 0,
    BLOCK_ERASED = 1,
    BLOCK_CRC_ERROR = 2,
    BLOCK_NO_NUL_TERMINATION = 3,
    BLOCK_VALID = 4,
};

enum ResultCode_t {
    RC_OK = 0,
    RC_ALLOC = 1,
    RC_USAGE = 2,
    RC_OPEN = 3,
    RC_FLASH_INFO = 4,
    RC_FLASH_TYPE = 5,
    RC_BAD_BLOCK_INFO = 6,
    RC_READ_SEEK = 7,
    RC_READ = 8,
    RC_NO_VALID_DATA = 9,
    RC_IMAGE_TOO_BIG = 10,
    RC_NOT_STORED = 11,
};

// The environment in block order; each entry is "name=value".
using EnvList = std::vector<std::string>;
using Region = std::vector<unsigned char>; // kRegionSize bytes

// The entry of the variable name (the first one whose text is the name
// directly followed by "="), or -1.
int FindEnvVar(const EnvList& list, const std::string& name);
// The value of the entry at index (the text after the first "=").
std::string EnvValue(const EnvList& list, int index);

class BootEnvStore
{
public:
    explicit BootEnvStore(std::string devicePath = defaultFlashPath(),
                          FlashOpener opener = openFlash);

    void setTrace(bool on) { m_trace = on; }
    void setErrorStream(FILE* stream) { m_err = stream; }
    const std::string& devicePath() const { return m_path; }

    // Reads both copies and hands out the current one's list, age count and
    // region offset, and whether the other region may be written.
    int RetrieveCurrentEnv(EnvList& list, uint8_t& age, uint32_t& offset, bool& otherUsable);
    // Writes list as the new copy (age count age + 1).
    int StoreNewEnv(const EnvList& list, uint8_t age, uint32_t offset, bool otherUsable);

    int RetrieveEnvData(Region& chosen, uint32_t& offset, bool& otherUsable);
    int RetrieveEnvRegion(uint32_t offset, Region& buffer, BlockState_t& state);
    int CheckMTDType(FlashDevice& device);
    // Judges a region of kRegionSize bytes.
    BlockState_t DetermineBlockState(uint32_t offset, const unsigned char* region);
    // Picks region 1 or 2 (chosenRegion) from the states and age counts.
    int ChooseRegion(BlockState_t state1, uint8_t ucReg1AgeCount, BlockState_t state2,
                     uint8_t ucReg2AgeCount, int& chosenRegion, bool& otherUsable);
    // Builds a kRegionSize image of list with the age count age + 1.
    int FormDataImage(const EnvList& list, Region& image, uint8_t age);
    // Returns non-zero only when the device cannot be opened; saved tells
    // whether the image reached the region.
    int SaveToRegion(uint32_t offset, const Region& image, bool& saved);

    static uint32_t OtherRegion(uint32_t offset);
    // The strings of a valid region, in order, up to the closing empty string.
    static EnvList ListFromRegion(const unsigned char* region);
    static uint32_t RegionCrc(const unsigned char* region);

private:
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::string m_path;
    FlashOpener m_opener;
    FILE* m_err = stderr;
    bool m_trace = false;
    bool m_typeChecked = false;
};

} // namespace bootvars
