/*
 * Gives the store one set of flash operations over two kinds of file descriptor. openFlash opens
 * the path, looks at the file type and returns either an object that passes requests to the MTD
 * driver or one that imitates NAND flash in a plain file. Both inherit seek, read and write, and
 * close the descriptor when destroyed. Failures travel as -1 or nullptr with errno set, which
 * callers turn into messages.
 */
#include "FlashDevice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace bootvars {

namespace {

// Seek, read and write on a file descriptor, shared by both kinds of device.
class FdFlash : public FlashDevice
{
public:
    // Takes ownership of fd; a copy of the object would close the same descriptor a second time.
    explicit FdFlash(int fd) : m_fd(fd) {}
    ~FdFlash() override { ::close(m_fd); }

    int seek(uint32_t offset) override
    {
        // lseek returns the new position, so anything but the requested offset counts as failure.
        return ::lseek(m_fd, off_t(offset), SEEK_SET) == off_t(offset) ? 0 : -1;
    }
    // Short counts are passed on unchanged here and in write; the store compares them with
    // kRegionSize.
    ssize_t read(void* buffer, size_t count) override { return ::read(m_fd, buffer, count); }
    ssize_t write(const void* buffer, size_t count) override
    {
        return ::write(m_fd, buffer, count);
    }

protected:
    int m_fd;
};

class MtdFlash : public FdFlash
{
public:
    using FdFlash::FdFlash;

    int getInfo(unsigned char& type) override
    {
        mtd_info_user info{};
        if (::ioctl(m_fd, MEMGETINFO, &info) < 0)
            return -1;
        type = info.type;
        return 0;
    }
    int badBlock(int64_t offset) override
    {
        // The driver wants a pointer to a 64-bit offset, hence the local copy. Its answer already
        // has the interface's meaning: negative, zero or positive.
        loff_t at = offset;
        return ::ioctl(m_fd, MEMGETBADBLOCK, &at);
    }
    int unlock(uint32_t start, uint32_t length) override { return request(MEMUNLOCK, start, length); }
    int erase(uint32_t start, uint32_t length) override { return request(MEMERASE, start, length); }
    int lock(uint32_t start, uint32_t length) override { return request(MEMLOCK, start, length); }

private:
    int request(unsigned long code, uint32_t start, uint32_t length)
    {
        // The three requests share this start and length structure. MTD refuses an erase whose
        // range is not aligned to the erase block.
        erase_info_user range{start, length};
        return ::ioctl(m_fd, code, &range) < 0 ? -1 : 0;
    }
};

// A NAND image in a plain file: no bad blocks, no locks, erase writes 0xFF.
class ImageFlash : public FdFlash
{
public:
    using FdFlash::FdFlash;

    int getInfo(unsigned char& type) override
    {
        type = kNandFlashType;
        return 0;
    }
    int badBlock(int64_t) override { return 0; }
    // Success here makes SaveToRegion treat the block as unlocked, so it also calls lock
    // afterwards.
    int unlock(uint32_t, uint32_t) override { return 0; }
    int lock(uint32_t, uint32_t) override { return 0; }
    int erase(uint32_t start, uint32_t length) override
    {
        const std::vector<unsigned char> erased(length, 0xFF);
        size_t done = 0;
        while (done < length) {
            // pwrite may take only part of the range: after 0x1000 bytes, the next round writes
            // the rest from start + 0x1000. It leaves the file position alone.
            const ssize_t n = ::pwrite(m_fd, erased.data() + done, length - done, off_t(start + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A zero count sets no errno, but callers expect one with -1.
                if (n == 0)
                    errno = EIO;
                return -1;
            }
            done += size_t(n);
        }
        return 0;
    }
};

} // namespace

std::unique_ptr<FlashDevice> openFlash(const std::string& path, bool readWrite)
{
    // There is no O_CREAT, so a missing image is an error and not a new empty file.
    const int fd = ::open(path.c_str(), (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        // close() may change errno, and the caller needs the one from fstat.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return nullptr;
    }
    if (S_ISCHR(st.st_mode))
        return std::make_unique<MtdFlash>(fd);
    return std::make_unique<ImageFlash>(fd);
}

std::string defaultFlashPath()
{
    const char* path = std::getenv("BOOTVARS_DEVICE");
    // A variable that is set but empty counts as unset.
    return path && *path ? std::string(path) : std::string("/dev/mtd0");
}

} // namespace bootvars
