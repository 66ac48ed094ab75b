/* User-space stand-in for the vndbDriver OS layer: ten SPI slots wired to
 * simulated cards, a clock the test advances, timers fired by that clock,
 * asynchronous completions queued until the test pumps them, attribute
 * files kept in memory, and a recorded kernel log. Single-threaded. */
#ifndef VNDB_FAKE_OS_H
#define VNDB_FAKE_OS_H

#include "vndbSimCard.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clears slots, files, log, queue and clock (wall clock 1000.000000 s). */
void vndbFake_reset(void);
/* Puts a card in slot `cs` (0 to 9); NULL leaves the slot empty. */
void vndbFake_setCard(int cs, struct vndbSimCard *card);

/* Time: advancing fires due timers tick by tick; `run` also delivers the
 * queued completions after every tick. */
void vndbFake_advance(u32 ticks);
void vndbFake_run(u32 ticks);
void vndbFake_advanceUs(u64 us); /* clocks only, no timers */
void vndbFake_setWallClock(long sec, long usec);
int vndbFake_pump(void);    /* delivers every queued completion; returns how many */
int vndbFake_pending(void); /* messages queued at the controller */
int vndbFake_armedTimers(void);

/* Faults of the controller. */
void vndbFake_failSync(int code);           /* spi_sync returns code (0: works) */
void vndbFake_failAsyncSubmits(int count, int code);
void vndbFake_failCompletions(int count, int code);
void vndbFake_failAllocation(int nth);      /* the nth allocation from now fails (0: none) */
void vndbFake_failCharDev(int code);
void vndbFake_stallController(int stalled); /* queued messages wait while set */
void vndbFake_failDriver(int index, int code);
long vndbFake_liveAllocations(void);
int vndbFake_deviceRefs(int cs); /* references held on the slot's device */

/* Attribute files of slot `cs`: read returns the text length, -2 when the
 * file does not exist, -13 when its mode forbids the access. */
int vndbFake_read(int cs, const char *name, char *buf, size_t size);
int vndbFake_write(int cs, const char *name, const char *text);
int vndbFake_writeBytes(int cs, const char *name, const char *bytes, size_t length);
int vndbFake_fileCount(int cs);
const char *vndbFake_fileName(int cs, int index);
int vndbFake_fileMode(int cs, const char *name);

/* Kernel log lines as printed, "<6>VNDB Driver Info: ..." */
int vndbFake_logCount(void);
const char *vndbFake_logLine(int index);
void vndbFake_clearLog(void);

/* Message timings the driver set on the last submitted message of slot cs. */
void vndbFake_lastTimings(int cs, u16 *csDelayUs, u16 *replyDelayUs, u32 *txHz, u32 *rxHz);

#ifdef __cplusplus
}
#endif

#endif
