/* vndbDriver core: logging, status word, transaction engine, poll timer,
 * board construction, probe and remove, module frame, character device. */
#include "vndbDriver.h"

/* Turns a device found on a slot into a working board and runs its messages. vndb_probe asks for
   the identification, picks a type descriptor and builds transactions, files and poll timer from
   its tables; vndb_remove takes them down. A transaction runs synchronously for file writes or
   asynchronously from timer and completion callbacks; both ways take its busy flag, build,
   transfer, parse, process and release. These contexts share board state under b->lock, which must
   not be held when an execution starts. The character device keeps its own open count and lock. */
u16 vndb_globalTraceMask;

/* The index is both the driver number at registration and the minor number in vndb_charOpen, so
   the order matters. The part after the underscore is what vndb_slotName looks for in a device
   name. */
const char *const vndb_driverNames[VNDB_SLOT_COUNT] = {
    "vndbDriver_mb1", "vndbDriver_mb2", "vndbDriver_db1", "vndbDriver_db2", "vndbDriver_db3",
    "vndbDriver_db4", "vndbDriver_db5", "vndbDriver_db6", "vndbDriver_db7", "vndbDriver_db8",
};

/* ---- logging ---- */

static const char *const s_levelWords[] = {" CRITICAL", " Error", " Warning", " Notice", " Info", " Debug"};

/* Formats the message first and then joins the prefix to it, so that the log call receives one
   complete line. */
static void vreport(int level, const char *prefix, const char *fmt, va_list ap)
{
    va_list copy;
    char *body;
    char *line = NULL;
    const char *word = (level >= 0 && level <= VNDB_DEBUG) ? s_levelWords[level] : "";

    /* Formatting uses up ap, so the fallback below needs a copy of its own. */
    va_copy(copy, ap);
    body = vndbOs_vasprintf(fmt, ap);
    if (body && prefix) {
        size_t n = strlen(prefix) + strlen(body) + 1;
        /* Reports also come from timer and completion callbacks, which cannot sleep, hence the
           atomic allocation. */
        line = vndbOs_zallocAtomic(n);
        if (line)
            snprintf(line, n, "%s%s", prefix, body);
    }
    if (!body || (prefix && !line))
        vndbOs_vlogRaw(fmt, copy); /* no memory: the text alone */
    else
        vndbOs_log(level, word, line ? line : body);
    va_end(copy);
    vndbOs_free(line);
    vndbOs_free(body);
}

void vndb_report(int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vreport(level, NULL, fmt, ap);
    va_end(ap);
}

/* Gives the part after the first underscore, so "vndbDriver_db3" becomes "db3"; a name without one
   is returned whole. The result points into the device's own name and must not be freed. */
const char *vndb_slotName(struct vndbOs_device *dev)
{
    const char *name = vndbOs_deviceName(dev);
    const char *sep = strchr(name, '_');
    return sep ? sep + 1 : name;
}

static void vdeviceReport(struct vndbBoard *b, int level, const char *fmt, va_list ap)
{
    char prefix[96];
    /* The identity query in vndb_probe has no board, so its messages go out without the slot
       prefix. */
    if (b && b->dev) {
        snprintf(prefix, sizeof prefix, "[Slot %i; %s; %s] ", vndbOs_deviceChipSelect(b->dev), vndb_slotName(b->dev),
                 vndbMsg_decodeBoardType(b->boardType));
        vreport(level, prefix, fmt, ap);
    } else {
        vreport(level, NULL, fmt, ap);
    }
}

void vndb_deviceReport(struct vndbBoard *b, int level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vdeviceReport(b, level, fmt, ap);
    va_end(ap);
}

void vndb_deviceTrace(struct vndbBoard *b, u16 mask, const char *fmt, ...)
{
    va_list ap;
    unsigned long flags;
    u16 trace;
    if (!b)
        return;
    /* The mask is copied out and the lock released before any formatting, which keeps the locked
       section short. */
    flags = vndbOs_lock(b->lock);
    trace = b->trace;
    vndbOs_unlock(b->lock, flags);
    if (!(trace & mask))
        return;
    va_start(ap, fmt);
    vdeviceReport(b, VNDB_DEBUG, fmt, ap);
    va_end(ap);
}

/* For messages without a board; it tests the driver-wide mask instead of a board's own. */
void vndb_globalTrace(u16 mask, const char *fmt, ...)
{
    va_list ap;
    if (!(vndb_globalTraceMask & mask))
        return;
    va_start(ap, fmt);
    vreport(VNDB_DEBUG, NULL, fmt, ap);
    va_end(ap);
}

/* ---- status word ---- */

void vndb_setStatusBits(struct vndbBoard *b, u32 mask)
{
    unsigned long flags;
    if (!b)
        return;
    flags = vndbOs_lock(b->lock);
    b->status |= mask;
    vndbOs_unlock(b->lock, flags);
}

void vndb_clearStatusBits(struct vndbBoard *b, u32 mask)
{
    unsigned long flags;
    if (!b)
        return;
    flags = vndbOs_lock(b->lock);
    b->status &= ~mask;
    vndbOs_unlock(b->lock, flags);
}

/* Without a board it gives 0, as if no bit were set. */
u32 vndb_statusDword(struct vndbBoard *b)
{
    unsigned long flags;
    u32 status;
    if (!b)
        return 0;
    flags = vndbOs_lock(b->lock);
    status = b->status;
    vndbOs_unlock(b->lock, flags);
    return status;
}

/* A missing board counts as enabled, so that the identity query can run before any board exists. */
static int slotDisabled(struct vndbBoard *b)
{
    unsigned long flags;
    int disabled;
    if (!b)
        return 0;
    flags = vndbOs_lock(b->lock);
    disabled = b->slotDisabled;
    vndbOs_unlock(b->lock, flags);
    return disabled;
}

/* ---- transactions ---- */

int vndb_buildCmd(struct vndbTrans *t, const u8 *payload, u16 length)
{
    int rc = vndbMsg_buildAnyMsg(t->tx, t->cmdLen, t->type, payload, length);
    /* Clears the rest of the buffer when the new frame is shorter. After a 60-byte text line, a
       10-byte one would otherwise be followed by 50 old bytes, since the transfer length stays
       cmdLen. */
    if (!rc && length + VNDB_MSG_OVERHEAD < t->cmdLen) /* nothing of an older, longer frame goes out */
        memset(t->tx + length + VNDB_MSG_OVERHEAD, 0, t->cmdLen - length - VNDB_MSG_OVERHEAD);
    if (rc)
        vndb_deviceReport(t->board, VNDB_ERROR, "Error constructing message. Message type: %s; Error: %s.\n", t->name,
                          vndbMsg_decodeMsgErrCode(rc));
    return rc;
}

int vndb_buildNullCmd(struct vndbTrans *t)
{
    return vndb_buildCmd(t, NULL, 0);
}

/* May be called for a place that was never initialised, or twice: rx is NULL in both cases and
   nothing happens. It can sleep, so it must not be called from the timer or a completion. */
void vndb_cleanUpTransaction(struct vndbTrans *t)
{
    if (!t->rx)
        return;
    /* A message still at the controller owns the buffers: wait for it. */
    while (!vndbOs_tryTake(&t->busy))
        vndbOs_sleepMs(10);
    /* The busy flag stays taken after this, so a later execution attempt cannot get hold of the
       freed buffers. */
    vndbOs_msgDestroy(t->msg);
    vndbOs_free(t->tx);
    vndbOs_free(t->rx);
    t->msg = NULL;
    t->tx = NULL;
    t->rx = NULL;
}

/* Sets up one transaction, with its buffers and its message object, for repeated use. On failure
   it frees what it had allocated and leaves rx NULL, so that a later clean-up skips it. */
int vndb_initTransaction(struct vndbTrans *t, u16 type, u16 cmdLen, u16 replyLen, const char *name,
                         struct vndbBoard *b, vndbBuildFn build, vndbParseFn parse, vndbProcessFn process)
{
    const char *failed = NULL;
    /* This also clears the busy flag and the buffer pointers, so it must not be used on a
       transaction that is live or still owns buffers. */
    memset(t, 0, sizeof *t);
    t->type = type;
    t->cmdLen = cmdLen;
    t->replyLen = replyLen;
    t->name = name;
    t->board = b;
    t->build = build;
    t->parse = parse;
    t->process = process;
    /* Transactions that only receive have a command length of 0 and keep tx NULL. */
    if (cmdLen) {
        t->tx = vndbOs_zalloc(cmdLen);
        if (!t->tx) {
            vndb_report(VNDB_ERROR, "Failed to allocate %s transfer buffer. Message type: %s.\n", "command", name);
            return -1;
        }
    }
    t->rx = vndbOs_zalloc(replyLen);
    if (!t->rx) {
        vndb_report(VNDB_ERROR, "Failed to allocate %s transfer buffer. Message type: %s.\n", "reply", name);
        vndbOs_free(t->tx);
        t->tx = NULL;
        return -1;
    }
    t->msg = vndbOs_msgCreate(t->tx, cmdLen, t->rx, replyLen, &failed);
    if (!t->msg) {
        vndb_report(VNDB_ERROR, "Failed to allocate %s transfer object. Message type: %s.\n", failed ? failed : "delay",
                    name);
        vndbOs_free(t->tx);
        vndbOs_free(t->rx);
        t->tx = NULL;
        t->rx = NULL;
        return -1;
    }
    /* An empty command is built once, here. */
    if (cmdLen == VNDB_MSG_MIN_LEN && !build && vndb_buildNullCmd(t)) {
        vndb_cleanUpTransaction(t);
        return -1;
    }
    return 0;
}

/* Initialises all rows or none. base is indexed by the place in the row, not by the row number. */
int vndb_initTransactions(struct vndbBoard *b, struct vndbTrans *base, const struct vndbTransInfo *rows, int count)
{
    int i;
    for (i = 0; i < count; ++i) {
        const struct vndbTransInfo *r = &rows[i];
        if (vndb_initTransaction(&base[r->place], r->type, r->cmdLen, r->replyLen, r->name, b, r->build, r->parse,
                                 r->process)) {
            /* Undoes the i rows before the failed one, which has already cleaned up after itself. */
            vndb_cleanUpTransactions(base, rows, i);
            return -1;
        }
    }
    return 0;
}

void vndb_cleanUpTransactions(struct vndbTrans *base, const struct vndbTransInfo *rows, int count)
{
    while (count-- > 0)
        vndb_cleanUpTransaction(&base[rows[count].place]);
}

/* Applied before each execution, so a delay or speed written to a file takes effect with the next
   message. Without a board the message keeps the settings it was created with. */
static void applyTimings(struct vndbTrans *t)
{
    struct vndbBoard *b = t->board;
    unsigned long flags;
    if (!b)
        return;
    flags = vndbOs_lock(b->lock);
    vndbOs_msgSetTimings(t->msg, b->csDelayUs, b->replyDelayUs, b->txHz, b->rxHz);
    vndbOs_unlock(b->lock, flags);
}

/* Without a parser of its own, a transaction expects an empty reply of the type it sent. A result
   of 0 or more means valid, a negative one is an error code. */
static int parseReply(struct vndbTrans *t)
{
    if (t->parse)
        return t->parse(t->rx, t->replyLen);
    return vndbMsg_parseNullMsg(t->rx, t->replyLen, t->type);
}

/* Waits at most 1 s for a transaction that another execution holds. The
 * holder's message may still be at the controller, so the caller gives up
 * rather than share its buffers. */
static int takeControlWaiting(struct vndbTrans *t)
{
    u64 start = vndbOs_ticks();
    while (!vndbOs_tryTake(&t->busy)) {
        /* The elapsed time is taken as an unsigned difference from the start. The flag is tried
           before the clock is checked, so a free transaction is taken without any wait. */
        if (vndbOs_ticks() - start >= VNDB_TAKE_TIMEOUT_TICKS) {
            vndb_setStatusBits(t->board, VNDB_STATUS_EXEC_ERROR);
            vndb_deviceReport(t->board, VNDB_CRITICAL,
                              "Timeout waiting for previous transaction execution to complete. "
                              "Abandoning transaction execution. Message type: %s.\n",
                              t->name);
            return -1;
        }
        /* Because of this sleep, only callers that may block can come here; vndb_execAsync tries
           the flag once instead. */
        vndbOs_sleepMs(1);
    }
    return 0;
}

/* Must run with the busy flag held, because the builder writes into the transmit buffer. */
static int runBuilder(struct vndbTrans *t, const char *mode)
{
    int rc;
    if (!t->build)
        return 0;
    rc = t->build(t);
    if (rc)
        vndb_deviceReport(t->board, VNDB_ERROR,
                          "Pre-execution processing failed for %s transaction. Abandoning transaction execution. "
                          "Message type: %s; Error code: %d.\n",
                          mode, t->name, rc);
    return rc;
}

static void traceParseFailure(struct vndbTrans *t, const char *mode, struct vndbOs_device *dev, int rc)
{
    /* Without a board there is no trace mask or slot prefix, so the global mask decides and the
       slot number comes from dev. Only the synchronous path can run without a board, hence the
       fixed word in that text. */
    if (t->board)
        vndb_deviceTrace(t->board, VNDB_TRACE_PARSE,
                         "Error parsing reply received during %s transaction execution. Message type: %s; "
                         "Attempt count: %i; Error: %s.\n",
                         mode, t->name, t->attempts, vndbMsg_decodeMsgErrCode(rc));
    else
        vndb_globalTrace(VNDB_TRACE_PARSE,
                         "Error parsing reply received during synchronous transaction execution. Slot no: %i; "
                         "Message type: %s; Attempt count: %i; Error: %s.\n",
                         vndbOs_deviceChipSelect(dev), t->name, t->attempts, vndbMsg_decodeMsgErrCode(rc));
}

/* Runs a transaction to its end and returns 0 once a valid reply has been processed, otherwise -1.
   It blocks, and the caller must not hold the board lock. The device is passed separately because
   the identity query has no board to take it from. */
int vndb_execSyncOnDevice(struct vndbTrans *t, struct vndbOs_device *dev)
{
    struct vndbBoard *b = t->board;
    int ok = 0;
    if (slotDisabled(b))
        return -1;
    if (takeControlWaiting(t))
        return -1;
    if (runBuilder(t, "synchronous")) {
        vndbOs_release(&t->busy);
        return -1;
    }
    applyTimings(t);
    t->attempts = 0;
    /* The frame is built once and sent again unchanged on each try. Failed transfers and invalid
       replies count towards the same limit. */
    while (t->attempts < VNDB_MAX_ATTEMPTS) {
        int rc;
        ++t->attempts;
        rc = vndbOs_spiSync(dev, t->msg);
        if (rc) {
            vndb_setStatusBits(b, VNDB_STATUS_EXEC_ERROR);
            vndb_deviceReport(b, VNDB_ERROR,
                              "Error starting %s transaction execution. Message type: %s; Attempt count: %i; "
                              "Error code: %d.\n",
                              "synchronous", t->name, t->attempts, rc);
            continue;
        }
        /* The transfer went through, so the earlier error no longer applies; the two bits thus
           show the outcome of the latest attempt. */
        vndb_clearStatusBits(b, VNDB_STATUS_EXEC_ERROR);
        rc = parseReply(t);
        if (rc >= 0) {
            vndb_clearStatusBits(b, VNDB_STATUS_PARSE_ERROR);
            if (t->process)
                t->process(t, t->rx + VNDB_MSG_PAYLOAD_OFFSET);
            ok = 1;
            break;
        }
        vndb_setStatusBits(b, VNDB_STATUS_PARSE_ERROR);
        traceParseFailure(t, "synchronous", dev, rc);
    }
    /* A failed identity query is not reported here, because vndb_probe gives the reason itself. */
    if (!ok && b)
        vndb_deviceReport(b, VNDB_ERROR,
                          "%s transaction execution attempts have failed repeatedly to produce a valid reply. "
                          "Abandoning transaction execution. Message type: %s.\n",
                          "Synchronous", t->name);
    /* Released only after processing, since another execution would overwrite the receive buffer
       that process reads. */
    vndbOs_release(&t->busy);
    return ok ? 0 : -1;
}

/* Needs a transaction with a board; the identity query has to use vndb_execSyncOnDevice. */
int vndb_execSync(struct vndbTrans *t)
{
    return vndb_execSyncOnDevice(t, t->board->dev);
}

/* Declared early because asyncLaunch passes it as the callback and it calls asyncLaunch again for
   a retry. */
static void asyncComplete(void *ctx, int status);

static void failedRepeatedly(struct vndbTrans *t)
{
    vndb_deviceReport(t->board, VNDB_ERROR,
                      "%s transaction execution attempts have failed repeatedly to produce a valid reply. "
                      "Abandoning transaction execution. Message type: %s.\n",
                      "Asynchronous", t->name);
}

/* Submits the taken transaction; on failure retries up to the attempt limit,
 * then releases it. */
static int asyncLaunch(struct vndbTrans *t)
{
    while (t->attempts < VNDB_MAX_ATTEMPTS) {
        int rc;
        ++t->attempts;
        rc = vndbOs_spiAsync(t->board->dev, t->msg, asyncComplete, t);
        /* From here on the busy flag belongs to asyncComplete, which may already have run, so t
           must not be touched any more. */
        if (!rc)
            return 0;
        vndb_setStatusBits(t->board, VNDB_STATUS_EXEC_ERROR);
        vndb_deviceReport(t->board, VNDB_ERROR,
                          "Error starting %s transaction execution. Message type: %s; Attempt count: %i; "
                          "Error code: %d.\n",
                          "asynchronous", t->name, t->attempts, rc);
    }
    failedRepeatedly(t);
    vndbOs_release(&t->busy);
    return -1;
}

/* Finishes one asynchronous attempt: it processes a valid reply, tries again, or gives up. The
   busy flag stays held across retries, and each path that ends the execution releases it exactly
   once. */
static void asyncComplete(void *ctx, int status)
{
    struct vndbTrans *t = ctx;
    struct vndbBoard *b = t->board;
    if (status) {
        vndb_setStatusBits(b, VNDB_STATUS_EXEC_ERROR);
        vndb_deviceReport(b, VNDB_ERROR,
                          "Error occurred during asynchronous transaction execution. Message type: %s; "
                          "Attempt count: %i; Error code: %d.\n",
                          t->name, t->attempts, status);
    } else {
        int rc;
        vndb_clearStatusBits(b, VNDB_STATUS_EXEC_ERROR);
        rc = parseReply(t);
        if (rc >= 0) {
            vndb_clearStatusBits(b, VNDB_STATUS_PARSE_ERROR);
            if (t->process)
                t->process(t, t->rx + VNDB_MSG_PAYLOAD_OFFSET);
            vndbOs_release(&t->busy);
            return;
        }
        vndb_setStatusBits(b, VNDB_STATUS_PARSE_ERROR);
        traceParseFailure(t, "asynchronous", b->dev, rc);
    }
    /* A slot being removed gets no more retries. Releasing the flag here lets
       vndb_cleanUpTransaction stop waiting. */
    if (slotDisabled(b)) {
        vndbOs_release(&t->busy);
        return;
    }
    /* The attempt count carries over from earlier completions, so starts, transfers and bad
       replies together stay within one limit. */
    if (t->attempts < VNDB_MAX_ATTEMPTS) {
        /* The result is not needed, because asyncLaunch reports and releases by itself when it
           cannot start the message. */
        asyncLaunch(t);
        return;
    }
    failedRepeatedly(t);
    vndbOs_release(&t->busy);
}

int vndb_execAsync(struct vndbTrans *t)
{
    if (slotDisabled(t->board))
        return -1;
    /* Timer and completion context never wait: a transaction still busy is
     * skipped and the next poll tries again. */
    if (!vndbOs_tryTake(&t->busy))
        return -1;
    if (runBuilder(t, "asynchronous")) {
        vndbOs_release(&t->busy);
        return -1;
    }
    /* The flag is held from here until the last completion, so neither the timings nor the attempt
       count can be changed by a second execution. */
    applyTimings(t);
    t->attempts = 0;
    return asyncLaunch(t);
}

/* ---- poll timer ---- */

static void pollTimer(void *ctx)
{
    struct vndbTrans *t = ctx;
    struct vndbBoard *b = t->board;
    unsigned long flags;
    u8 boot, disabled;
    u32 period;

    /* The three values are read under one lock to get a consistent picture; it must be released
       before vndb_execAsync, which takes it again. */
    flags = vndbOs_lock(b->lock);
    boot = b->bootloader;
    disabled = b->slotDisabled;
    period = b->pollTicks;
    vndbOs_unlock(b->lock, flags);

    /* A period of 0 turns polling off, yet the timer below goes on at the idle rate so that a
       period written later is noticed. */
    if (!boot && period)
        vndb_execAsync(t);
    /* This ends the timer: in boot loader mode and on a disabled slot nothing re-arms it from
       here. */
    if (boot || disabled)
        return;
    vndbOs_timerArm(b->timer, period ? period : VNDB_IDLE_POLL_TICKS);
}

/* Arms the timer for the first time; after that pollTimer keeps itself going. It takes the polled
   transaction and reaches the board through it. */
void vndb_configurePollingTimer(struct vndbTrans *data)
{
    struct vndbBoard *b = data->board;
    unsigned long flags = vndbOs_lock(b->lock);
    u32 period = b->pollTicks;
    vndbOs_unlock(b->lock, flags);
    vndbOs_timerArm(b->timer, period ? period : VNDB_IDLE_POLL_TICKS);
}

/* ---- attribute files ---- */

int vndb_createAttributeFiles(struct vndbBoard *b, const struct vndbAttr *rows, int count)
{
    int i;
    for (i = 0; i < count; ++i) {
        int error = -1;
        struct vndbOs_file *f = NULL;
        /* With the array full no file is created and the reported error code stays -1. */
        if (b->fileCount < VNDB_MAX_FILES)
            f = vndbOs_fileCreate(b->dev, &rows[i], b, &error);
        if (!f) {
            vndb_deviceReport(b, VNDB_ERROR, "Failure creating attribute file. Attribute filename: %s; Error code: %d.\n",
                              rows[i].name, error);
            /* i is the number of files made by this call, and they are the last entries in
               b->files. Files from earlier tables therefore stay. */
            while (i-- > 0)
                vndbOs_fileRemove(b->files[--b->fileCount]);
            return -1;
        }
        b->files[b->fileCount++] = f;
    }
    return 0;
}

static void removeAllFiles(struct vndbBoard *b)
{
    while (b->fileCount > 0)
        vndbOs_fileRemove(b->files[--b->fileCount]);
}

/* ---- boards ---- */

extern const struct vndbAttr vndb_commonAttributes[];
extern const int vndb_commonAttributeCount;
extern const struct vndbAttr vndb_calibrationAttributes[];
extern const int vndb_calibrationAttributeCount;
extern const struct vndbTransInfo vndb_DBTransInfo[];
extern const int vndb_DBTransInfoCount;
extern const struct vndbTransInfo vndb_calTransInfo;

/* Goes through every place, used or not; the unused ones are zero-filled and are skipped. */
static void freeTransactions(struct vndbBoard *b)
{
    int i;
    for (i = VNDB_TYPE_TRANS - 1; i >= 0; --i)
        vndb_cleanUpTransaction(&b->trans[i]);
    vndb_cleanUpTransaction(&b->cal);
    for (i = VNDB_COMMON_TRANS - 1; i >= 0; --i)
        vndb_cleanUpTransaction(&b->common[i]);
}

/* Undoes whatever of a board exists, in reverse order, and frees it. */
void vndb_destroyBoard(struct vndbBoard *b)
{
    if (!b)
        return;
    /* The timer goes first, because its callback would start a transaction that is about to be
       freed. */
    if (b->timer)
        vndbOs_timerDestroy(b->timer);
    b->timer = NULL;
    /* Files go before the transactions, because their store handlers execute them. */
    removeAllFiles(b);
    freeTransactions(b);
    /* The lock goes last: freeing the transactions can wait for completions, and those still take
       it. */
    if (b->lock)
        vndbOs_lockDestroy(b->lock);
    vndbOs_free(b);
}

static struct vndbBoard *allocBoard(struct vndbOs_device *dev, u32 boardType)
{
    /* Zero-filled memory is relied on later: NULL pointers and counts of 0 tell vndb_destroyBoard
       which parts exist. */
    struct vndbBoard *b = vndbOs_zalloc(sizeof *b);
    if (!b) {
        vndb_report(VNDB_ERROR, "[Slot %i; %s; %s] Memory allocation failure creating device support structure.\n",
                    vndbOs_deviceChipSelect(dev), vndb_slotName(dev), vndbMsg_decodeBoardType(boardType));
        return NULL;
    }
    b->lock = vndbOs_lockCreate();
    if (!b->lock) {
        vndbOs_free(b);
        return NULL;
    }
    return b;
}

/* Common construction: identification fields, defaults, the general
 * transactions and the common files; calibratable boards add theirs. */
static int initializeDaughterBoard(struct vndbBoard *b, struct vndbOs_device *dev, const u8 *id, int calable)
{
    /* The 14-byte identification is laid out as type, firmware major and minor, interface version,
       revision, a 32-bit serial at 5, the stored unit serial at 9 and the stored slot at 13. On
       failure nothing is undone here; the caller destroys the board. */
    b->dev = dev;
    b->boardType = id[0] == VNDB_BOARD_DIGITAL_IO ? VNDB_BOARD_BOOTLOADER : id[0];
    b->fwMajor = id[1];
    b->fwMinor = id[2];
    /* A reported interface version of 0 is treated as version 1. */
    b->ifVersion = id[3] ? id[3] : 1;
    b->boardRev = id[4];
    b->boardSerial = vndbMsg_hostU32(id + 5);
    /* Starting delays; together with the bus speeds, which start at 0, they can be changed through
       the common files. */
    b->csDelayUs = 500;
    b->replyDelayUs = 2000;
    /* The transactions must exist before the files, because a file may be written as soon as it
       has been created. */
    if (vndb_initTransactions(b, b->common, vndb_DBTransInfo, vndb_DBTransInfoCount))
        return -1;
    if (vndb_createAttributeFiles(b, vndb_commonAttributes, vndb_commonAttributeCount))
        return -1;
    if (!calable)
        return 0;
    b->calable = 1;
    b->storedUnitSerial = vndbMsg_hostU32(id + 9);
    b->storedSlot = id[13];
    if (vndb_initTransaction(&b->cal, vndb_calTransInfo.type, vndb_calTransInfo.cmdLen, vndb_calTransInfo.replyLen,
                             vndb_calTransInfo.name, b, vndb_calTransInfo.build, NULL, NULL))
        return -1;
    return vndb_createAttributeFiles(b, vndb_calibrationAttributes, vndb_calibrationAttributeCount);
}

/* Builds a board with just the common files and transactions: no type tables, no calibration and
   no poll timer. */
struct vndbBoard *vndb_createBootloader(struct vndbOs_device *dev, const u8 *id)
{
    struct vndbBoard *b = allocBoard(dev, VNDB_BOARD_BOOTLOADER);
    if (!b)
        return NULL;
    if (initializeDaughterBoard(b, dev, id, 0)) {
        vndb_destroyBoard(b);
        return NULL;
    }
    b->bootloader = 1;
    return b;
}

/* Unused table entries have NULL rows and never match. Both ends of the range are included. */
static int versionSelected(const struct vndbTableSel *sel, u8 version)
{
    return sel->rows && version >= sel->minVersion && version <= sel->maxVersion;
}

/* Builds a board from its type descriptor. Any failure destroys what exists so far and returns
   NULL, while an unsupported interface version still gives a board. */
struct vndbBoard *vndb_createTyped(struct vndbOs_device *dev, const u8 *id, const struct vndbTypeDesc *d)
{
    struct vndbBoard *b = allocBoard(dev, d->boardType);
    int i;
    if (!b)
        return NULL;
    if (initializeDaughterBoard(b, dev, id, d->calable))
        goto fail;
    /* Has to come before the version check and the table selection, which both use the result. */
    if (d->deriveVersion)
        b->ifVersion = d->deriveVersion(id);
    /* Such a board keeps its common files, so it can still be identified, but gets no type files
       and no timer; b->timer stays NULL. */
    if (b->ifVersion > d->maxVersion) {
        b->status |= VNDB_STATUS_UNSUPPORTED_INTERFACE;
        return b;
    }
    b->pollTicks = d->pollTicks;
    /* Called after the version and poll period are set, so a type can look at the one and change
       the other. */
    if (d->defaults)
        d->defaults(b);
    /* More than one table may match a version, and all that match are used. Transactions again
       come before the files that execute them. */
    for (i = 0; i < VNDB_ARRAY_SIZE(d->trans); ++i)
        if (versionSelected(&d->trans[i], b->ifVersion) &&
            vndb_initTransactions(b, b->trans, d->trans[i].rows, d->trans[i].count))
            goto fail;
    for (i = 0; i < VNDB_ARRAY_SIZE(d->attrs); ++i)
        if (versionSelected(&d->attrs[i], b->ifVersion) &&
            vndb_createAttributeFiles(b, d->attrs[i].rows, d->attrs[i].count))
            goto fail;
    b->pollTrans = &b->trans[d->pollPlace];
    b->timer = vndbOs_timerCreate(pollTimer, b->pollTrans);
    if (!b->timer)
        goto fail;
    /* Armed as the last step, since the first poll may run at any moment afterwards and needs a
       finished board. */
    vndb_configurePollingTimer(b->pollTrans);
    return b;
fail:
    vndb_destroyBoard(b);
    return NULL;
}

typedef struct vndbBoard *(*vndbCreateFn)(struct vndbOs_device *dev, const u8 *id);

/* Indexed by the reported board type, so entry 4 is the auxiliary card. A NULL entry has no
   descriptor and makes vndb_probe refuse the type. */
static const struct vndbTypeDesc *const s_types[] = {
    NULL, &vndb_tempSensorType, &vndb_heaterType, &vndb_levelMeterType, &vndb_auxType, NULL,
    &vndb_tempPressureType, NULL, &vndb_femtoType, &vndb_pressureType, &vndb_heaterPlusType, &vndb_heaterS4Type,
};

/* Identifies the device with a temporary transaction, then builds the matching board. reason stays
   empty until something goes wrong and ends up in the "Slot disabled" message. */
int vndb_probe(struct vndbOs_device *dev)
{
    struct vndbTrans *id = vndbOs_zalloc(sizeof *id);
    struct vndbBoard *b = NULL;
    char reason[200];
    u8 payload[14];

    reason[0] = 0;
    if (!id || vndb_initTransaction(id, VNDB_MT_ID, VNDB_MSG_MIN_LEN, VNDB_LEN_ID_REPLY, "VNDB_GET_IDENTIFICATION",
                                    NULL, vndb_buildNullCmd, vndbMsg_parseIDReply, NULL)) {
        snprintf(reason, sizeof reason, "Identity query transaction initialisation failed.");
    } else if (vndb_execSyncOnDevice(id, dev)) {
        snprintf(reason, sizeof reason, "No recognised device found.");
    } else {
        u8 type;
        memcpy(payload, id->rx + VNDB_MSG_PAYLOAD_OFFSET, sizeof payload);
        type = payload[0];
        if (type == VNDB_BOARD_BOOTLOADER || type == VNDB_BOARD_DIGITAL_IO)
            b = vndb_createBootloader(dev, payload);
        else if (type == VNDB_BOARD_MAGNET_PSU)
            snprintf(reason, sizeof reason, "Device reports itself as (non-SPI) Magnet PSU.");
        else if (type >= VNDB_ARRAY_SIZE(s_types) || !s_types[type])
            snprintf(reason, sizeof reason, "Device reports itself as unrecognised board type %i.", type);
        else
            b = vndb_createTyped(dev, payload, s_types[type]);
        /* Reached without a reason when creating the board itself failed; a refused type has
           already set its own text. */
        if (!b && !reason[0])
            snprintf(reason, sizeof reason, "Failed to initialise support for %s.", vndbMsg_decodeBoardType(type));
    }
    if (id) {
        /* Also correct when the initialisation failed, because rx is then NULL and the clean-up
           returns at once. */
        vndb_cleanUpTransaction(id);
        vndbOs_free(id);
    }
    if (!b) {
        vndb_report(VNDB_INFO, "[Slot %i; %s] Slot disabled: %s\n", vndbOs_deviceChipSelect(dev), vndb_slotName(dev),
                    reason);
        return -19;
    }
    /* Set only once the board is complete; vndb_charOpen takes a device without driver data as
       absent. */
    vndbOs_setDriverData(dev, b);
    vndb_report(VNDB_INFO, "[Slot %i; %s] %s initialised. Firmware version: %i.%i. Device interface version: %i%s.\n",
                vndbOs_deviceChipSelect(dev), vndb_slotName(dev), vndbMsg_decodeBoardType(b->boardType), b->fwMajor,
                b->fwMinor, b->ifVersion, (b->status & VNDB_STATUS_UNSUPPORTED_INTERFACE) ? " - UNSUPPORTED" : "");
    return 0;
}

int vndb_remove(struct vndbOs_device *dev)
{
    struct vndbBoard *b = vndbOs_driverData(dev);
    vndb_report(VNDB_INFO, "Removing vndb structure for %s.\n", vndb_slotName(dev));
    if (b) {
        /* The flag is set under the lock because the timer and completions read it there. It must
           be set before the board is destroyed, or retries could keep the clean-up waiting. */
        unsigned long flags = vndbOs_lock(b->lock);
        b->slotDisabled = 1; /* nothing new starts, the timer is not re-armed */
        vndbOs_unlock(b->lock, flags);
        /* Cleared before the board is freed, so that a later open finds the device absent. */
        vndbOs_setDriverData(dev, NULL);
        vndb_destroyBoard(b); /* waits for the timer and for messages in flight */
    }
    return 0;
}

/* ---- module frame ---- */

static int s_openCount;
/* Guards s_openCount. It exists from vndb_moduleLoad until vndb_moduleUnload. */
static struct vndbOs_lock *s_openLock;

/* Sets up lock, character device and slot drivers in that order. Each failure undoes the earlier
   steps in reverse, so a failed load leaves nothing registered. */
int vndb_moduleLoad(const char *compiledOn)
{
    int rc;
    unsigned i;
    vndb_report(VNDB_INFO, "Velnor Instruments Daughter Board Driver kernel module compiled on %s.\n", compiledOn);
    vndb_report(VNDB_INFO, "Version %s.\n", VNDB_DRIVER_VERSION);
    vndb_report(VNDB_INFO, "Global trace: 0x%.4X\n", vndb_globalTraceMask);
    /* Created before the character device is registered, because an open may follow at once and
       takes this lock. */
    if (!s_openLock)
        s_openLock = vndbOs_lockCreate();
    if (!s_openLock)
        return -12;
    rc = vndbOs_registerCharDev(VNDB_CHAR_MAJOR, "vndbDriver");
    if (rc) {
        vndb_report(VNDB_ERROR, "Failed to allocate major number %d. Error code: %d.\n", VNDB_CHAR_MAJOR, rc);
        vndbOs_lockDestroy(s_openLock);
        s_openLock = NULL;
        return -19;
    }
    vndb_report(VNDB_INFO, "Allocated major number: %d\n", VNDB_CHAR_MAJOR);
    for (i = 0; i < VNDB_SLOT_COUNT; ++i) {
        rc = vndbOs_registerSpiDriver(i, vndb_driverNames[i]);
        if (rc) {
            vndb_report(VNDB_ERROR, "Error while registering device %s. Error code: %d.\n", vndb_driverNames[i], rc);
            /* Unregisters just the drivers before the failed one: if number 2 fails, 1 and 0 are
               taken back. */
            while (i-- > 0)
                vndbOs_unregisterSpiDriver(i);
            vndbOs_unregisterCharDev(VNDB_CHAR_MAJOR, "vndbDriver");
            vndbOs_lockDestroy(s_openLock);
            s_openLock = NULL;
            return rc;
        }
    }
    vndb_report(VNDB_INFO, "Successfully initialized VNDB driver(s).\n");
    return 0;
}

void vndb_moduleUnload(void)
{
    unsigned i;
    for (i = 0; i < VNDB_SLOT_COUNT; ++i)
        vndbOs_unregisterSpiDriver(i);
    vndbOs_unregisterCharDev(VNDB_CHAR_MAJOR, "vndbDriver");
    /* Destroyed last, after the character device that uses it has been unregistered. */
    vndbOs_lockDestroy(s_openLock);
    s_openLock = NULL;
}

/* ---- character device ---- */

int vndb_charOpen(unsigned minor, int bound, struct vndbOs_device **device)
{
    struct vndbOs_device *dev;
    unsigned long flags;
    vndb_report(VNDB_INFO, "Open called for minor number %d.\n", (int)minor);
    if (!bound) {
        if (minor >= VNDB_SLOT_COUNT) {
            vndb_report(VNDB_ERROR, "Open called for invalid minor number.\n");
            return -19;
        }
        vndb_report(VNDB_INFO, "Searching for driver %s.\n", vndb_driverNames[minor]);
        dev = vndbOs_findDevice(minor);
        if (!dev) {
            vndb_report(VNDB_ERROR, "Open called for invalid device.\n");
            return -19;
        }
        if (!vndbOs_driverData(dev)) {
            /* The reference obtained by the search has to be given back here, because no file will
               keep it. */
            vndbOs_putDevice(dev);
            vndb_report(VNDB_ERROR, "Open called for absent (not responding) device.\n");
            return -19;
        }
        *device = dev; /* the file keeps the reference until its release */
    } else if (*device) {
        vndbOs_getDevice(*device);
    }
    vndb_report(VNDB_INFO, "Device successfully opened.\n");
    flags = vndbOs_lock(s_openLock);
    ++s_openCount;
    vndbOs_unlock(s_openLock, flags);
    return 0;
}

void vndb_charRelease(struct vndbOs_device *device)
{
    unsigned long flags;
    int count;
    /* A bound file may have been opened with a NULL device, in which case no reference was taken
       and none is dropped. */
    if (device)
        vndbOs_putDevice(device);
    flags = vndbOs_lock(s_openLock);
    /* The new count is kept in a local, so the test below uses this call's own result even if
       another open or release follows. */
    count = --s_openCount;
    vndbOs_unlock(s_openLock, flags);
    if (count == 0)
        vndb_report(VNDB_INFO, "close - All users closed; freeing memory etc.\n");
}

/* No command is supported, so every call is logged and refused. */
long vndb_charIoctl(unsigned cmd)
{
    vndb_report(VNDB_ERROR, "ioctl - Unsupported command (%08X).\n", cmd);
    return -22;
}
