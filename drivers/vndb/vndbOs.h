/* The thin operating-system layer of vndbDriver: everything the driver core
 * needs of the kernel (SPI exchanges and their completion, timers, clocks,
 * locks, allocation, the log sink, attribute files and driver registration).
 * vndbOsKernel.c implements it on Linux; the tests use a fake that hands the
 * frames to simulated cards. */
#ifndef VNDB_OS_H
#define VNDB_OS_H

#include "vndbTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vndbOs_device; /* the SPI device of one slot */
struct vndbOs_msg;    /* one SPI message: delay, command and reply transfers */
struct vndbOs_timer;
struct vndbOs_lock;
struct vndbOs_file;
struct vndbBoard;
struct vndbAttr;

/* Devices */
const char *vndbOs_deviceName(struct vndbOs_device *dev);
int vndbOs_deviceChipSelect(struct vndbOs_device *dev);
void vndbOs_setDriverData(struct vndbOs_device *dev, struct vndbBoard *board);
struct vndbBoard *vndbOs_driverData(struct vndbOs_device *dev);

/* Memory: vndbOs_zalloc may sleep, vndbOs_zallocAtomic may not. */
void *vndbOs_zalloc(size_t size);
void *vndbOs_zallocAtomic(size_t size);
void vndbOs_free(void *p);

/* A lock that also keeps local interrupts off while held. */
struct vndbOs_lock *vndbOs_lockCreate(void);
void vndbOs_lockDestroy(struct vndbOs_lock *lock);
unsigned long vndbOs_lock(struct vndbOs_lock *lock);
void vndbOs_unlock(struct vndbOs_lock *lock, unsigned long flags);

/* Busy words: test-and-set and release. */
int vndbOs_tryTake(int *word);
void vndbOs_release(int *word);

/* Clocks: 10 ms ticks and microseconds since boot; the wall clock. */
u64 vndbOs_ticks(void);
u64 vndbOs_monotonicUs(void);
void vndbOs_wallClock(long *sec, long *usec);
/* Process context only. */
void vndbOs_sleepMs(unsigned ms);

/* Timers (soft interrupt context). Destroy stops the timer and waits for a
 * running callback. */
typedef void (*vndbOs_timerFn)(void *ctx);
struct vndbOs_timer *vndbOs_timerCreate(vndbOs_timerFn fn, void *ctx);
void vndbOs_timerArm(struct vndbOs_timer *timer, u32 ticks);
void vndbOs_timerDestroy(struct vndbOs_timer *timer);

/* SPI messages. Create returns NULL and sets *failed to the transfer that
 * could not be allocated ("delay", "command" or "reply"). */
struct vndbOs_msg *vndbOs_msgCreate(u8 *tx, u16 txLen, u8 *rx, u16 rxLen, const char **failed);
void vndbOs_msgDestroy(struct vndbOs_msg *msg);
void vndbOs_msgSetTimings(struct vndbOs_msg *msg, u16 csDelayUs, u16 replyDelayUs, u32 txHz, u32 rxHz);
int vndbOs_spiSync(struct vndbOs_device *dev, struct vndbOs_msg *msg);
typedef void (*vndbOs_completeFn)(void *ctx, int status);
int vndbOs_spiAsync(struct vndbOs_device *dev, struct vndbOs_msg *msg, vndbOs_completeFn fn, void *ctx);

/* Log sink: level 0 (critical) to 5 (debug); other levels print no prefix. */
void vndbOs_log(int level, const char *word, const char *text);
void vndbOs_vlogRaw(const char *fmt, va_list ap);
char *vndbOs_vasprintf(const char *fmt, va_list ap); /* any context; free with vndbOs_free */

/* Attribute files on a slot's device. */
struct vndbOs_file *vndbOs_fileCreate(struct vndbOs_device *dev, const struct vndbAttr *attr,
                                      struct vndbBoard *board, int *error);
void vndbOs_fileRemove(struct vndbOs_file *file);
int vndbOs_emit(char *buf, const char *fmt, ...);

/* Character device and SPI driver registration. */
int vndbOs_registerCharDev(unsigned major, const char *name);
void vndbOs_unregisterCharDev(unsigned major, const char *name);
int vndbOs_registerSpiDriver(unsigned index, const char *name);
void vndbOs_unregisterSpiDriver(unsigned index);
/* The device bound to SPI driver `index`, or NULL. The caller holds a
 * reference to it: the device stays until vndbOs_putDevice. */
struct vndbOs_device *vndbOs_findDevice(unsigned index);
void vndbOs_getDevice(struct vndbOs_device *dev);
void vndbOs_putDevice(struct vndbOs_device *dev);

#ifdef __cplusplus
}
#endif

#endif
