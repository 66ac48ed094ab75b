// The flash partition that holds the boot loader's environment, behind a small
// interface: the MTD character device of the board, or a NAND image file
// (erased bytes 0xFF, no bad blocks) for work on a desktop machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace bootvars {

// MTD type of NAND flash, the only kind the environment may live on.
constexpr unsigned char kNandFlashType = 4;

// Every operation returns -1 with errno set when it fails, as the system calls do.
class FlashDevice
{
public:
    virtual ~FlashDevice() = default;

    virtual int getInfo(unsigned char& type) = 0;
    // Negative: failed; 0: good block; positive: bad block.
    virtual int badBlock(int64_t offset) = 0;
    virtual int unlock(uint32_t start, uint32_t length) = 0;
    virtual int erase(uint32_t start, uint32_t length) = 0;
    virtual int lock(uint32_t start, uint32_t length) = 0;
    virtual int seek(uint32_t offset) = 0;
    virtual ssize_t read(void* buffer, size_t count) = 0;
    virtual ssize_t write(const void* buffer, size_t count) = 0;
};

// Opens a device read-only or for reading and writing; nullptr with errno set
// when it cannot be opened.
using FlashOpener =
    std::function<std::unique_ptr<FlashDevice>(const std::string& path, bool readWrite)>;

// The real opener: a character device is taken as an MTD device, anything
// else as an image file.
std::unique_ptr<FlashDevice> openFlash(const std::string& path, bool readWrite);

// "/dev/mtd0", or what the environment variable BOOTVARS_DEVICE names.
std::string defaultFlashPath();

} // namespace bootvars
