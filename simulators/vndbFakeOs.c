/* User-space implementation of vndbOs.h for the tests: see vndbFakeOs.h. */
#include "vndbFakeOs.h"
#include "vndbDriver.h"

#include <stdlib.h>

/* Runs the driver's OS layer in one process on static tables for slots, files, timers, queued
   messages and log lines. Registering a slot calls the driver's probe, which can then create
   files, timers and messages through the functions here. Time stands still until a test advances
   it or the driver sleeps, and asynchronous messages wait in the queue until they are pumped, so
   the test decides the order of events. Fault settings are read at the matching call, and
   vndbFake_reset puts the state back before a test. */
#define MAX_FILES 1024
#define MAX_LOG 8192
#define MAX_QUEUE 256
#define MAX_TIMERS 32

/* One slot, held in a static array and so never freed. The timing fields hold what the last
   exchange used, for vndbFake_lastTimings. */
struct vndbOs_device {
    char name[32];
    int cs;
    struct vndbBoard *drvdata;
    struct vndbSimCard *card;
    int driverRegistered;
    int bound;
    int refs; /* references handed out by vndbOs_findDevice and vndbOs_getDevice */
    u16 csDelayUs, replyDelayUs;
    u32 txHz, rxHz;
};

/* The buffers are borrowed: destroying the message frees this struct alone, so they must outlive
   any queued transfer. */
struct vndbOs_msg {
    u8 *tx;
    u16 txLen;
    u8 *rx;
    u16 rxLen;
    u16 csDelayUs, replyDelayUs;
    u32 txHz, rxHz;
};

/* A one-shot timer; expiry is an absolute tick, not a delay. */
struct vndbOs_timer {
    vndbOs_timerFn fn;
    void *ctx;
    int armed;
    u64 expiry;
};

struct vndbOs_lock {
    int held;
};

struct vndbOs_file {
    struct vndbOs_device *dev;
    const struct vndbAttr *attr;
    struct vndbBoard *board;
};

/* A submitted message with its completion callback. The message itself is not copied and must stay
   alive until the callback has run. */
struct queued {
    struct vndbOs_device *dev;
    struct vndbOs_msg *msg;
    vndbOs_completeFn fn;
    void *ctx;
};

static struct vndbOs_device s_devices[VNDB_SLOT_COUNT];
static struct vndbOs_file *s_files[MAX_FILES];
static char *s_log[MAX_LOG];
static int s_logCount;
/* A ring: the oldest entry sits at s_queueHead and the next free one s_queueCount places further
   on, modulo MAX_QUEUE. */
static struct queued s_queue[MAX_QUEUE];
static int s_queueHead, s_queueCount;
static struct vndbOs_timer *s_timers[MAX_TIMERS];
/* The one clock behind ticks, monotonic time and wall time. A tick is 10000 us, so 25000 us reads
   as tick 2. */
static u64 s_nowUs;
static long s_wallBaseSec, s_wallBaseUsec;
static int s_syncError, s_asyncFailCount, s_asyncFailCode, s_completionFailCount, s_completionFailCode;
static int s_stalled;
/* The index -1 matches no slot, which means that no driver registration fails. */
static int s_failAllocAt, s_charDevError, s_driverFailIndex = -1, s_driverFailCode;
static long s_liveAllocations;

/* ---- test controls ---- */

void vndbFake_clearLog(void)
{
    int i;
    for (i = 0; i < s_logCount; ++i)
        free(s_log[i]);
    s_logCount = 0;
}

void vndbFake_reset(void)
{
    int i;
    vndbFake_clearLog();
    for (i = 0; i < VNDB_SLOT_COUNT; ++i) {
        /* Wiping the slot also drops its card, driver data and reference count, so cards must be
           set again after a reset. */
        memset(&s_devices[i], 0, sizeof s_devices[i]);
        snprintf(s_devices[i].name, sizeof s_devices[i].name, "%s", vndb_driverNames[i]);
        s_devices[i].cs = i;
    }
    for (i = 0; i < MAX_FILES; ++i) {
        /* Plain free bypasses the live count, which is set to zero further down anyway. */
        free(s_files[i]);
        s_files[i] = NULL;
    }
    s_queueHead = s_queueCount = 0;
    for (i = 0; i < MAX_TIMERS; ++i)
        s_timers[i] = NULL;
    s_nowUs = 0;
    s_wallBaseSec = 1000;
    s_wallBaseUsec = 0;
    s_syncError = s_asyncFailCount = s_completionFailCount = 0;
    s_failAllocAt = 0;
    s_stalled = 0;
    s_charDevError = 0;
    s_driverFailIndex = -1;
    s_liveAllocations = 0;
    /* This global belongs to the driver; clearing it keeps one test's trace setting from changing
       the log of the next. */
    vndb_globalTraceMask = 0;
}

void vndbFake_setCard(int cs, struct vndbSimCard *card)
{
    s_devices[cs].card = card;
}

void vndbFake_failSync(int code)
{
    /* Stays in force until set back to 0, unlike the submit and completion faults, which count
       down. */
    s_syncError = code;
}

void vndbFake_failAsyncSubmits(int count, int code)
{
    s_asyncFailCount = count;
    s_asyncFailCode = code;
}

void vndbFake_failCompletions(int count, int code)
{
    s_completionFailCount = count;
    s_completionFailCode = code;
}

void vndbFake_failAllocation(int nth)
{
    s_failAllocAt = nth;
}

void vndbFake_stallController(int stalled)
{
    s_stalled = stalled;
}

void vndbFake_failCharDev(int code)
{
    s_charDevError = code;
}

void vndbFake_failDriver(int index, int code)
{
    s_driverFailIndex = index;
    s_driverFailCode = code;
}

long vndbFake_liveAllocations(void)
{
    return s_liveAllocations;
}

/* ---- time ---- */

static u64 currentTick(void)
{
    return s_nowUs / 10000;
}

static void fireDueTimers(void)
{
    int i;
    for (i = 0; i < MAX_TIMERS; ++i) {
        struct vndbOs_timer *t = s_timers[i];
        if (t && t->armed && t->expiry <= currentTick()) {
            /* Disarmed before the callback runs, so a callback that arms its own timer again keeps
               it armed. */
            t->armed = 0;
            t->fn(t->ctx);
        }
    }
}

void vndbFake_advance(u32 ticks)
{
    while (ticks--) {
        /* Moving one tick at a time lets timers with different expiries fire in time order, and
           lets one that rearms itself fire several times in a single call. */
        s_nowUs += 10000;
        fireDueTimers();
    }
}

void vndbFake_run(u32 ticks)
{
    while (ticks--) {
        /* Timers fire before completions within a tick, so a message submitted by a timer is
           delivered in that same tick unless the controller is stalled. */
        vndbFake_advance(1);
        vndbFake_pump();
    }
}

void vndbFake_advanceUs(u64 us)
{
    /* Timers that become due by this wait for the next vndbFake_advance tick. */
    s_nowUs += us;
}

void vndbFake_setWallClock(long sec, long usec)
{
    /* wall = base + now */
    long long nowUs = (long long)s_nowUs;
    /* Solves base = wanted - now. With the clock at 3 s and 2000 s wanted, the base becomes 1997
       s, and vndbOs_wallClock adds the 3 s back. */
    long long wantUs = (long long)sec * 1000000 + usec - nowUs;
    s_wallBaseSec = (long)(wantUs / 1000000);
    s_wallBaseUsec = (long)(wantUs % 1000000);
}

int vndbFake_armedTimers(void)
{
    int i, n = 0;
    for (i = 0; i < MAX_TIMERS; ++i)
        n += s_timers[i] && s_timers[i]->armed;
    return n;
}

u64 vndbOs_ticks(void)
{
    return currentTick();
}

u64 vndbOs_monotonicUs(void)
{
    return s_nowUs;
}

void vndbOs_wallClock(long *sec, long *usec)
{
    long long us = (long long)s_wallBaseSec * 1000000 + s_wallBaseUsec + (long long)s_nowUs;
    *sec = (long)(us / 1000000);
    *usec = (long)(us % 1000000);
}

/* A sleeping caller lets the controller finish what is queued. */
void vndbOs_sleepMs(unsigned ms)
{
    /* No timers fire here, even if the sleep passes their expiry; they fire at the next tick that
       is advanced. */
    s_nowUs += (u64)ms * 1000;
    vndbFake_pump();
}

/* ---- devices ---- */

const char *vndbOs_deviceName(struct vndbOs_device *dev)
{
    return dev->name;
}

int vndbOs_deviceChipSelect(struct vndbOs_device *dev)
{
    return dev->cs;
}

void vndbOs_setDriverData(struct vndbOs_device *dev, struct vndbBoard *board)
{
    dev->drvdata = board;
}

struct vndbBoard *vndbOs_driverData(struct vndbOs_device *dev)
{
    return dev->drvdata;
}

/* ---- memory and locks ---- */

void *vndbOs_zalloc(size_t size)
{
    void *p;
    /* Counts down to the failing call: with 3, two allocations succeed and the third returns NULL.
       The counter then rests at 0, which turns the fault off. */
    if (s_failAllocAt > 0 && --s_failAllocAt == 0)
        return NULL;
    /* A zero size becomes one byte, so NULL can mean failure alone. */
    p = calloc(1, size ? size : 1);
    if (p)
        ++s_liveAllocations;
    return p;
}

void *vndbOs_zallocAtomic(size_t size)
{
    /* Skips the failure countdown, so text formatted by vndbOs_vasprintf does not shift which
       allocation vndbFake_failAllocation hits. */
    void *p = calloc(1, size ? size : 1);
    if (p)
        ++s_liveAllocations;
    return p;
}

void vndbOs_free(void *p)
{
    if (p)
        --s_liveAllocations;
    free(p);
}

struct vndbOs_lock *vndbOs_lockCreate(void)
{
    /* Goes through vndbOs_zalloc, so a lock counts as a live allocation and can be the one that
       fails. */
    return vndbOs_zalloc(sizeof(struct vndbOs_lock));
}

void vndbOs_lockDestroy(struct vndbOs_lock *lock)
{
    vndbOs_free(lock);
}

unsigned long vndbOs_lock(struct vndbOs_lock *lock)
{
    if (lock->held)
        abort(); /* a nested section would deadlock in the kernel */
    lock->held = 1;
    /* There is no interrupt state to save; vndbOs_unlock ignores the value. */
    return 0;
}

void vndbOs_unlock(struct vndbOs_lock *lock, unsigned long flags)
{
    (void)flags;
    lock->held = 0;
}

int vndbOs_tryTake(int *word)
{
    /* Testing and setting in two steps is enough because the fake runs on one thread. */
    if (*word)
        return 0;
    *word = 1;
    return 1;
}

void vndbOs_release(int *word)
{
    *word = 0;
}

/* ---- timers ---- */

struct vndbOs_timer *vndbOs_timerCreate(vndbOs_timerFn fn, void *ctx)
{
    int i;
    struct vndbOs_timer *t = vndbOs_zalloc(sizeof *t);
    if (!t)
        return NULL;
    t->fn = fn;
    t->ctx = ctx;
    for (i = 0; i < MAX_TIMERS; ++i) {
        if (!s_timers[i]) {
            s_timers[i] = t;
            return t;
        }
    }
    /* A full table looks to the caller like failed memory; the block is given back so that the
       live count stays right. */
    vndbOs_free(t);
    return NULL;
}

void vndbOs_timerArm(struct vndbOs_timer *timer, u32 ticks)
{
    timer->armed = 1;
    /* Arming again moves the expiry. At tick 5 a delay of 3 gives tick 8, and a delay of 0 is due
       at the next pass over the timers. */
    timer->expiry = currentTick() + ticks;
}

void vndbOs_timerDestroy(struct vndbOs_timer *timer)
{
    int i;
    /* The table entry goes first, so that fireDueTimers cannot reach freed memory. */
    for (i = 0; i < MAX_TIMERS; ++i)
        if (s_timers[i] == timer)
            s_timers[i] = NULL;
    vndbOs_free(timer);
}

/* ---- SPI ---- */

struct vndbOs_msg *vndbOs_msgCreate(u8 *tx, u16 txLen, u8 *rx, u16 rxLen, const char **failed)
{
    struct vndbOs_msg *m = vndbOs_zalloc(sizeof *m);
    if (!m) {
        *failed = "delay";
        return NULL;
    }
    m->tx = tx;
    m->txLen = txLen;
    m->rx = rx;
    m->rxLen = rxLen;
    /* Timings used until vndbOs_msgSetTimings replaces them; both clock rates start at 0. */
    m->csDelayUs = 500;
    m->replyDelayUs = 2000;
    return m;
}

void vndbOs_msgDestroy(struct vndbOs_msg *msg)
{
    vndbOs_free(msg);
}

void vndbOs_msgSetTimings(struct vndbOs_msg *msg, u16 csDelayUs, u16 replyDelayUs, u32 txHz, u32 rxHz)
{
    msg->csDelayUs = csDelayUs;
    msg->replyDelayUs = replyDelayUs;
    msg->txHz = txHz;
    msg->rxHz = rxHz;
}

static void exchange(struct vndbOs_device *dev, struct vndbOs_msg *msg)
{
    /* Copied when the transfer happens, not when it is submitted: a queued message shows in
       vndbFake_lastTimings after it is pumped, and not at all if its completion was made to fail. */
    dev->csDelayUs = msg->csDelayUs;
    dev->replyDelayUs = msg->replyDelayUs;
    dev->txHz = msg->txHz;
    dev->rxHz = msg->rxHz;
    if (dev->card)
        vndbSimCard_exchange(dev->card, msg->tx, msg->txLen, msg->rx, msg->rxLen);
    else
        memset(msg->rx, 0xFF, msg->rxLen); /* nobody drives the line */
}

int vndbOs_spiSync(struct vndbOs_device *dev, struct vndbOs_msg *msg)
{
    /* On a forced error the card sees nothing and the receive buffer stays as it was. Synchronous
       transfers ignore the queue and the stall setting. */
    if (s_syncError)
        return s_syncError;
    exchange(dev, msg);
    return 0;
}

int vndbOs_spiAsync(struct vndbOs_device *dev, struct vndbOs_msg *msg, vndbOs_completeFn fn, void *ctx)
{
    struct queued *q;
    /* A refused message is not queued, so its callback does not run and the caller must handle the
       returned code. */
    if (s_asyncFailCount > 0) {
        --s_asyncFailCount;
        return s_asyncFailCode;
    }
    if (s_queueCount >= MAX_QUEUE)
        return -16;
    /* With head 250 and 10 entries waiting, the new one lands at 260 % 256 = 4. */
    q = &s_queue[(s_queueHead + s_queueCount++) % MAX_QUEUE];
    q->dev = dev;
    q->msg = msg;
    q->fn = fn;
    q->ctx = ctx;
    return 0;
}

int vndbFake_pump(void)
{
    int n = 0;
    /* The bound of 10000 ends the loop when callbacks keep submitting new messages. */
    while (!s_stalled && s_queueCount > 0 && n < 10000) {
        /* Copied and removed from the ring before the callback, which may submit again and reuse
           this very entry. */
        struct queued q = s_queue[s_queueHead];
        int status = 0;
        s_queueHead = (s_queueHead + 1) % MAX_QUEUE;
        --s_queueCount;
        if (s_completionFailCount > 0) {
            --s_completionFailCount;
            /* The exchange is skipped, so the callback gets the error code and an unchanged
               receive buffer. */
            status = s_completionFailCode;
        } else {
            exchange(q.dev, q.msg);
        }
        q.fn(q.ctx, status);
        ++n;
    }
    return n;
}

int vndbFake_pending(void)
{
    return s_queueCount;
}

void vndbFake_lastTimings(int cs, u16 *csDelayUs, u16 *replyDelayUs, u32 *txHz, u32 *rxHz)
{
    *csDelayUs = s_devices[cs].csDelayUs;
    *replyDelayUs = s_devices[cs].replyDelayUs;
    *txHz = s_devices[cs].txHz;
    *rxHz = s_devices[cs].rxHz;
}

/* ---- log ---- */

static void addLog(const char *line)
{
    /* A full log drops new lines. Plain malloc keeps log memory out of the live count that tests
       use to find driver leaks. */
    if (s_logCount < MAX_LOG) {
        size_t n = strlen(line) + 1;
        s_log[s_logCount] = malloc(n);
        if (s_log[s_logCount]) {
            memcpy(s_log[s_logCount], line, n);
            ++s_logCount;
        }
    }
    /* Echoes lines to stderr as well, including those a full log has dropped. */
    if (getenv("VNDB_FAKE_LOG"))
        fputs(line, stderr);
}

void vndbOs_log(int level, const char *word, const char *text)
{
    static const char *const prefixes[] = {"<2>", "<3>", "<4>", "<5>", "<6>", "<7>"};
    char line[1024];
    /* The word carries its own leading space: level 4 with " Info" gives "<6>VNDB Driver Info:
       ...". A level outside 0 to 5 gets no prefix. */
    snprintf(line, sizeof line, "%sVNDB Driver%s: %s", (level >= 0 && level <= 5) ? prefixes[level] : "", word, text);
    addLog(line);
}

void vndbOs_vlogRaw(const char *fmt, va_list ap)
{
    char line[1024];
    vsnprintf(line, sizeof line, fmt, ap);
    addLog(line);
}

char *vndbOs_vasprintf(const char *fmt, va_list ap)
{
    va_list copy;
    int n;
    char *p;
    /* Measuring consumes an argument list, so it works on a copy and leaves ap for the real
       formatting. */
    va_copy(copy, ap);
    n = vsnprintf(NULL, 0, fmt, copy);
    va_end(copy);
    if (n < 0)
        return NULL;
    /* The caller owns the text and must release it with vndbOs_free to keep the live count right. */
    p = vndbOs_zallocAtomic((size_t)n + 1);
    if (p)
        vsnprintf(p, (size_t)n + 1, fmt, ap);
    return p;
}

int vndbFake_logCount(void)
{
    return s_logCount;
}

const char *vndbFake_logLine(int index)
{
    return index >= 0 && index < s_logCount ? s_log[index] : "";
}

/* ---- attribute files ---- */

struct vndbOs_file *vndbOs_fileCreate(struct vndbOs_device *dev, const struct vndbAttr *attr,
                                      struct vndbBoard *board, int *error)
{
    int i;
    for (i = 0; i < MAX_FILES; ++i) {
        /* A name may exist once per device; the same name in another slot is fine. This is checked
           before a free entry is sought, so a duplicate gives -17 even when the table is full. */
        if (s_files[i] && s_files[i]->dev == dev && !strcmp(s_files[i]->attr->name, attr->name)) {
            *error = -17;
            return NULL;
        }
    }
    for (i = 0; i < MAX_FILES; ++i) {
        if (!s_files[i]) {
            struct vndbOs_file *f = vndbOs_zalloc(sizeof *f);
            if (!f) {
                *error = -12;
                return NULL;
            }
            f->dev = dev;
            f->attr = attr;
            f->board = board;
            s_files[i] = f;
            return f;
        }
    }
    *error = -28;
    return NULL;
}

void vndbOs_fileRemove(struct vndbOs_file *file)
{
    int i;
    for (i = 0; i < MAX_FILES; ++i)
        if (s_files[i] == file)
            s_files[i] = NULL;
    vndbOs_free(file);
}

int vndbOs_emit(char *buf, const char *fmt, ...)
{
    va_list ap;
    int n;
    va_start(ap, fmt);
    /* The buffer must hold 4096 bytes, as the page in vndbFake_read does. */
    n = vsnprintf(buf, 4096, fmt, ap);
    va_end(ap);
    /* vsnprintf returns the length the text would have had, so the result is cut to the 4095
       characters really stored. */
    return n < 4096 ? n : 4095;
}

static struct vndbOs_file *findFile(int cs, const char *name)
{
    int i;
    for (i = 0; i < MAX_FILES; ++i)
        if (s_files[i] && s_files[i]->dev->cs == cs && !strcmp(s_files[i]->attr->name, name))
            return s_files[i];
    return NULL;
}

int vndbFake_read(int cs, const char *name, char *buf, size_t size)
{
    char page[4096];
    struct vndbOs_file *f = findFile(cs, name);
    ssize_t n;
    if (!f)
        return -2;
    if (!(f->attr->mode & 0444) || !f->attr->show)
        return -13;
    n = f->attr->show(f->board, page);
    if (n < 0)
        return (int)n;
    /* Leaves room for the terminator: 20 characters into a buffer of 16 become 15 plus a zero. The
       size must therefore be at least 1. */
    if ((size_t)n >= size)
        n = (ssize_t)size - 1;
    memcpy(buf, page, (size_t)n);
    buf[n] = 0;
    return (int)n;
}

int vndbFake_writeBytes(int cs, const char *name, const char *bytes, size_t length)
{
    char page[4096];
    struct vndbOs_file *f = findFile(cs, name);
    if (!f)
        return -2;
    if (!(f->attr->mode & 0222) || !f->attr->store)
        return -13;
    /* sysfs hands the store a terminated page copy */
    if (length >= sizeof page)
        length = sizeof page - 1;
    memcpy(page, bytes, length);
    page[length] = 0;
    /* The result is the store's own: a byte count or an error code, as the attribute chooses. */
    return (int)f->attr->store(f->board, page, length);
}

int vndbFake_write(int cs, const char *name, const char *text)
{
    return vndbFake_writeBytes(cs, name, text, strlen(text));
}

int vndbFake_fileCount(int cs)
{
    int i, n = 0;
    for (i = 0; i < MAX_FILES; ++i)
        n += s_files[i] && s_files[i]->dev->cs == cs;
    return n;
}

const char *vndbFake_fileName(int cs, int index)
{
    int i;
    /* The index goes down just for files of this slot, because the earlier tests stop the
       expression first. Names come in table order, so a file created after a removal may take an
       earlier place. */
    for (i = 0; i < MAX_FILES; ++i)
        if (s_files[i] && s_files[i]->dev->cs == cs && index-- == 0)
            return s_files[i]->attr->name;
    return NULL;
}

int vndbFake_fileMode(int cs, const char *name)
{
    struct vndbOs_file *f = findFile(cs, name);
    return f ? f->attr->mode : -1;
}

/* ---- registration ---- */

int vndbOs_registerCharDev(unsigned major, const char *name)
{
    (void)major;
    (void)name;
    return s_charDevError;
}

void vndbOs_unregisterCharDev(unsigned major, const char *name)
{
    (void)major;
    (void)name;
}

int vndbOs_registerSpiDriver(unsigned index, const char *name)
{
    struct vndbOs_device *dev = &s_devices[index];
    (void)name;
    /* Fails before the probe, so the slot is left unregistered and unbound. */
    if ((int)index == s_driverFailIndex)
        return s_driverFailCode;
    dev->driverRegistered = 1;
    /* A failed probe does not fail the registration: 0 is still returned, but the slot stays
       unbound and vndbOs_findDevice gives NULL for it. */
    dev->bound = vndb_probe(dev) == 0;
    return 0;
}

void vndbOs_unregisterSpiDriver(unsigned index)
{
    struct vndbOs_device *dev = &s_devices[index];
    /* Remove runs just for a slot whose probe succeeded. The slot still counts as bound during the
       call, so the driver can look it up while it cleans up. */
    if (dev->bound)
        vndb_remove(dev);
    dev->bound = 0;
    dev->driverRegistered = 0;
}

struct vndbOs_device *vndbOs_findDevice(unsigned index)
{
    struct vndbOs_device *dev = &s_devices[index];
    if (!dev->bound)
        return NULL;
    /* A successful lookup takes a reference, which the caller returns with vndbOs_putDevice. The
       count serves tests and frees nothing at zero. */
    dev->refs++;
    return dev;
}

void vndbOs_getDevice(struct vndbOs_device *dev)
{
    dev->refs++;
}

void vndbOs_putDevice(struct vndbOs_device *dev)
{
    dev->refs--;
}

int vndbFake_deviceRefs(int cs)
{
    return s_devices[cs].refs;
}
