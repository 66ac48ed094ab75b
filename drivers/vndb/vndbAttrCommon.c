/* Files every identified board has, the calibration files, and the number
 * parsing and storing shared by every board type's files. */
#include "vndbDriver.h"

/* ---- parsing and storing ---- */

/* Copies at most 31 bytes into a terminated buffer. */
static void terminatedCopy(char *dst, size_t size, const char *buf, size_t count)
{
    /* One byte is held back for the terminator. size must be at least 1: for 0, size - 1 wraps to
       a huge value and the copy would run past dst. */
    size_t n = count < size - 1 ? count : size - 1;
    memcpy(dst, buf, n);
    dst[n] = 0;
}

/* Reads leading decimal digits and stops at the first other byte, so "12\n" and "12abc" both give
   12. Returns 0 on success. Empty input, a sign, a leading space or a value above max returns -1
   and leaves *value untouched. */
int vndb_parseUnsigned(const char *buf, size_t count, u64 max, u64 *value)
{
    char text[32];
    const char *p;
    u64 v = 0;
    terminatedCopy(text, sizeof text, buf, count);
    p = text;
    /* At least one digit is required; without this test an empty write would count as the number
       0. */
    if (*p < '0' || *p > '9')
        return -1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        /* The limit is checked after each digit, so v is never above max when it is multiplied
           again. This keeps the sum from wrapping as long as max * 10 + 9 fits in 64 bits, as it
           does for 0xFFFFFFFF. */
        v = v * 10 + (u64)(*p - '0');
        if (v > max)
            return -1;
    }
    *value = v;
    return 0;
}

/* Like vndb_parseUnsigned but with an optional leading minus. The digits are gathered unsigned and
   compared with the bound for their sign, and the sign is applied last. "-0" gives 0 and "+5" is
   refused. max must not be negative, because it is used as an unsigned bound. */
int vndb_parseSigned(const char *buf, size_t count, s64 min, s64 max, s64 *value)
{
    char text[32];
    const char *p;
    int negative = 0;
    u64 magnitude = 0;
    u64 limit;
    terminatedCopy(text, sizeof text, buf, count);
    p = text;
    if (*p == '-') {
        negative = 1;
        ++p;
    }
    if (*p < '0' || *p > '9')
        return -1;
    /* Negating min directly would overflow for the smallest s64, so 1 is added before the negation
       and again after it. For min = -0x80000000 this gives 0x7FFFFFFF + 1 = 0x80000000, the
       largest magnitude allowed after a minus. */
    limit = negative ? (u64)(-(min + 1)) + 1 : (u64)max;
    for (; *p >= '0' && *p <= '9'; ++p) {
        magnitude = magnitude * 10 + (u64)(*p - '0');
        if (magnitude > limit)
            return -1;
    }
    *value = negative ? (s64)(0 - magnitude) : (s64)magnitude;
    return 0;
}

/* Takes the lock so that the value cannot change halfway through the read. size is in bytes;
   anything other than 1 or 2 is read as 32 bits, so the field must then be four bytes wide. */
unsigned long vndb_readField(struct vndbBoard *b, const void *field, int size)
{
    unsigned long flags = vndbOs_lock(b->lock);
    unsigned long v;
    if (size == 1)
        v = *(const u8 *)field;
    else if (size == 2)
        v = *(const u16 *)field;
    else
        v = *(const u32 *)field;
    vndbOs_unlock(b->lock, flags);
    return v;
}

/* The signed types extend the sign to long: a byte of 0xFF gives -1 here but 255 from
   vndb_readField. */
long vndb_readSignedField(struct vndbBoard *b, const void *field, int size)
{
    unsigned long flags = vndbOs_lock(b->lock);
    long v;
    if (size == 1)
        v = *(const s8 *)field;
    else if (size == 2)
        v = *(const s16 *)field;
    else
        v = *(const s32 *)field;
    vndbOs_unlock(b->lock, flags);
    return v;
}

/* Takes no lock, so the caller must hold b->lock. Bits that do not fit are dropped (0x1FF stored
   in one byte becomes 0xFF), so the caller's max has to match size. */
static void writeField(void *field, int size, u64 v)
{
    if (size == 1)
        *(u8 *)field = (u8)v;
    else if (size == 2)
        *(u16 *)field = (u16)v;
    else
        *(u32 *)field = (u32)v;
}

/* Stores a parsed value, then sends its command synchronously. A write
 * always reports every byte accepted; failures show in `status` and the log. */
ssize_t vndb_storeUnsigned(struct vndbBoard *b, const char *buf, size_t count, u64 max, void *field, int size,
                           struct vndbTrans *t)
{
    u64 v;
    unsigned long flags;
    /* Rejected text leaves the field as it was and sends nothing. */
    if (vndb_parseUnsigned(buf, count, max, &v))
        return (ssize_t)count;
    /* The lock is dropped before the command is sent: vndb_execSync may sleep, and the builder it
       calls takes the same lock to read the field back. */
    flags = vndbOs_lock(b->lock);
    writeField(field, size, v);
    vndbOs_unlock(b->lock, flags);
    /* t is NULL for settings kept on the driver's side, such as the delays and bus speeds, which
       the core applies at the next execution. */
    if (t)
        vndb_execSync(t);
    return (ssize_t)count;
}

/* Sends the command only for the number 1. "1\n" and "01" trigger it, while 0 or 2 parse correctly
   and do nothing. */
ssize_t vndb_oneShot(struct vndbBoard *b, const char *buf, size_t count, struct vndbTrans *t)
{
    s64 v;
    if (!vndb_parseSigned(buf, count, -0x80000000LL, 0xFFFFFFFFLL, &v) && v == 1)
        vndb_execSync(t);
    return (ssize_t)count;
}

/* ---- general transactions ---- */

static int buildBoardText(struct vndbTrans *t)
{
    struct vndbBoard *b = t->board;
    u8 line[VNDB_LINE_MAX];
    u16 len;
    /* Text and length are copied under one lock, so a concurrent write cannot pair the old length
       with the new text. */
    unsigned long flags = vndbOs_lock(b->lock);
    len = b->lineLen;
    memcpy(line, b->line, len);
    vndbOs_unlock(b->lock, flags);
    return vndb_buildCmd(t, line, len);
}

/* Serves the signed spare value and the four unsigned ones; the transaction's own type tells which
   field to send. */
static int buildSpare(struct vndbTrans *t)
{
    struct vndbBoard *b = t->board;
    u8 p[4];
    u32 v;
    unsigned long flags = vndbOs_lock(b->lock);
    /* The unsigned rows have consecutive types, so the distance from the first one is the index:
       the type after VNDB_MT_SPARE_UINT32_1 selects spareUint[1]. */
    v = t->type == VNDB_MT_SPARE_INT32_1 ? (u32)b->spareInt : b->spareUint[t->type - VNDB_MT_SPARE_UINT32_1];
    vndbOs_unlock(b->lock, flags);
    return vndb_buildCmd(t, vndbMsg_buildDwordPayload(p, v), sizeof p);
}

static int buildCal(struct vndbTrans *t)
{
    struct vndbBoard *b = t->board;
    u8 p[9];
    long sec, usec;
    u32 unitSerial;
    unsigned long flags;
    /* Only the whole seconds go into the payload, together with the unit serial number and the
       chip select of the slot; usec is dropped. */
    vndbOs_wallClock(&sec, &usec);
    flags = vndbOs_lock(b->lock);
    unitSerial = b->unitSerial;
    vndbOs_unlock(b->lock, flags);
    return vndb_buildCmd(t, vndbMsg_buildCalCmdPayload(p, (u32)sec, unitSerial, (u8)vndbOs_deviceChipSelect(b->dev)),
                         sizeof p);
}

/* Places in b->common. The table below and the store handlers both use them, so a new entry needs
   a row with the same place. */
enum { T_TEXT, T_SPARE_INT, T_SPARE_U1, T_SPARE_U2, T_SPARE_U3, T_SPARE_U4 };

/* The command length is the payload plus 11 bytes of framing, so a 4-byte spare value makes 15.
   Rows without a parse function expect an empty reply of their own type. */
const struct vndbTransInfo vndb_DBTransInfo[] = {
    {T_TEXT, VNDB_MT_BOARD_TEXT, VNDB_MSG_MAX_LEN, 11, "VNDB_BOARD_TEXT", buildBoardText, NULL, NULL},
    {T_SPARE_INT, 4, 15, 11, "VNDB_MSG_SPARE_INT32_1", buildSpare, NULL, NULL},
    {T_SPARE_U1, 5, 15, 11, "VNDB_MSG_SPARE_UINT32_1", buildSpare, NULL, NULL},
    {T_SPARE_U2, 6, 15, 11, "VNDB_MSG_SPARE_UINT32_2", buildSpare, NULL, NULL},
    {T_SPARE_U3, 7, 15, 11, "VNDB_MSG_SPARE_UINT32_3", buildSpare, NULL, NULL},
    {T_SPARE_U4, 8, 15, 11, "VNDB_MSG_SPARE_UINT32_4", buildSpare, NULL, NULL},
};
const int vndb_DBTransInfoCount = VNDB_ARRAY_SIZE(vndb_DBTransInfo);

/* The place is not used here, because the core initialises b->cal directly instead of through a
   table. */
const struct vndbTransInfo vndb_calTransInfo = {0, VNDB_MT_CAL, VNDB_LEN_CAL_CMD, 11, "VNDB_CALIBRATE", buildCal, NULL, NULL};

/* ---- common files ---- */

VNDB_SHOW_U(showBootloader, b->bootloader)
VNDB_SHOW_U(showBoardRev, b->boardRev)
VNDB_SHOW_U(showBoardSerial, b->boardSerial)
VNDB_SHOW_U(showBoardType, b->boardType)
VNDB_SHOW_U(showCsDelay, b->csDelayUs)
VNDB_STORE_U(storeCsDelay, b->csDelayUs, 0xFFFF, NULL)
VNDB_SHOW_U(showInterfaceVersion, b->ifVersion)
VNDB_SHOW_U(showMode, b->mode)
VNDB_SHOW_U(showReplyDelay, b->replyDelayUs)
VNDB_STORE_U(storeReplyDelay, b->replyDelayUs, 0xFFFF, NULL)
VNDB_SHOW_U(showRxSpeed, b->rxHz)
VNDB_STORE_U(storeRxSpeed, b->rxHz, 0xFFFFFFFFu, NULL)
VNDB_SHOW_U(showTxSpeed, b->txHz)
VNDB_STORE_U(storeTxSpeed, b->txHz, 0xFFFFFFFFu, NULL)
VNDB_SHOW_U(showTrace, b->trace)
VNDB_STORE_U(storeTrace, b->trace, 0xFFFF, NULL)
VNDB_SHOW_U(showStatus, b->status)
VNDB_SHOW_U(showSpareU1, b->spareUint[0])
VNDB_SHOW_U(showSpareU2, b->spareUint[1])
VNDB_SHOW_U(showSpareU3, b->spareUint[2])
VNDB_SHOW_U(showSpareU4, b->spareUint[3])
VNDB_STORE_U(storeSpareU1, b->spareUint[0], 0xFFFFFFFFu, &b->common[T_SPARE_U1])
VNDB_STORE_U(storeSpareU2, b->spareUint[1], 0xFFFFFFFFu, &b->common[T_SPARE_U2])
VNDB_STORE_U(storeSpareU3, b->spareUint[2], 0xFFFFFFFFu, &b->common[T_SPARE_U3])
VNDB_STORE_U(storeSpareU4, b->spareUint[3], 0xFFFFFFFFu, &b->common[T_SPARE_U4])
VNDB_SHOW_S(showSpareInt, b->spareInt)

static ssize_t showName(struct vndbBoard *b, char *buf)
{
    return vndbOs_emit(buf, "%s\n", vndbOs_deviceName(b->dev));
}

static ssize_t showSlot(struct vndbBoard *b, char *buf)
{
    return vndbOs_emit(buf, "%u\n", (unsigned)vndbOs_deviceChipSelect(b->dev));
}

static ssize_t showVersion(struct vndbBoard *b, char *buf)
{
    return vndbOs_emit(buf, "%u.%u\n", (unsigned)b->fwMajor, (unsigned)b->fwMinor);
}

/* Milliseconds shown are ticks x 10, in 64 bits so that no period wraps. */
static ssize_t showPollPeriod(struct vndbBoard *b, char *buf)
{
    /* For example, 50 ticks are shown as 50 * 1000 / 100 = 500 ms. */
    u64 ms = (u64)vndb_readField(b, &b->pollTicks, sizeof b->pollTicks) * 1000 / 100;
    return vndbOs_emit(buf, "%llu\n", (unsigned long long)ms);
}

/* Rounds down to whole ticks: 1234 ms becomes 123 ticks and reads back as 1230, and anything below
   10 ms becomes 0, which stops the polling. The timer is not re-armed here; pollTimer picks up the
   new period when it next fires. */
static ssize_t storePollPeriod(struct vndbBoard *b, const char *buf, size_t count)
{
    u64 ms;
    unsigned long flags;
    if (vndb_parseUnsigned(buf, count, 0xFFFFFFFFu, &ms))
        return (ssize_t)count;
    flags = vndbOs_lock(b->lock);
    b->pollTicks = (u32)(ms * 100 / 1000);
    vndbOs_unlock(b->lock, flags);
    return (ssize_t)count;
}

static ssize_t storeSpareInt(struct vndbBoard *b, const char *buf, size_t count)
{
    s64 v;
    unsigned long flags;
    if (vndb_parseSigned(buf, count, -0x80000000LL, 0x7FFFFFFFLL, &v))
        return (ssize_t)count;
    /* Stored before sending because buildSpare reads the value from the board, and unlocked first
       because buildSpare takes the lock itself. */
    flags = vndbOs_lock(b->lock);
    b->spareInt = (s32)v;
    vndbOs_unlock(b->lock, flags);
    vndb_execSync(&b->common[T_SPARE_INT]);
    return (ssize_t)count;
}

/* One firmware line: at most 60 bytes, copied as written; "S0" puts the
 * slot into the boot loader on the driver's side. */
static ssize_t storeBoardText(struct vndbBoard *b, const char *buf, size_t count)
{
    unsigned long flags;
    /* A longer line is dropped whole rather than cut, which also keeps the copies here and in
       buildBoardText within their buffers. */
    if (count > VNDB_LINE_MAX)
        return (ssize_t)count;
    flags = vndbOs_lock(b->lock);
    memcpy(b->line, buf, count);
    b->lineLen = (u16)count;
    /* Once this flag is set, pollTimer neither polls nor re-arms itself. */
    if (count >= 2 && buf[0] == 'S' && buf[1] == '0')
        b->bootloader = 1;
    vndbOs_unlock(b->lock, flags);
    vndb_execSync(&b->common[T_TEXT]);
    return (ssize_t)count;
}

/* A row's mode agrees with its handlers: 0444 goes with a NULL store, 0200 with a NULL show and
   0644 with both present. Keep them in step when adding a file. */
const struct vndbAttr vndb_commonAttributes[] = {
    {"bootloader_mode_enabled", 0444, showBootloader, NULL},
    {"board_rev", 0444, showBoardRev, NULL},
    {"board_serial_num", 0444, showBoardSerial, NULL},
    {"board_text", 0200, NULL, storeBoardText},
    {"board_type", 0444, showBoardType, NULL},
    {"chip_select_delay_us", 0644, showCsDelay, storeCsDelay},
    {"device_interface_version", 0444, showInterfaceVersion, NULL},
    {"mode", 0444, showMode, NULL},
    {"name", 0444, showName, NULL},
    {"poll_period_ms", 0644, showPollPeriod, storePollPeriod},
    {"reply_delay_us", 0644, showReplyDelay, storeReplyDelay},
    {"rx_bus_speed_hz", 0644, showRxSpeed, storeRxSpeed},
    {"slot_num", 0444, showSlot, NULL},
    {"status", 0444, showStatus, NULL},
    {"trace", 0644, showTrace, storeTrace},
    {"tx_bus_speed_hz", 0644, showTxSpeed, storeTxSpeed},
    {"version", 0444, showVersion, NULL},
    {"spare_conf_int32_1", 0644, showSpareInt, storeSpareInt},
    {"spare_conf_uint32_1", 0644, showSpareU1, storeSpareU1},
    {"spare_conf_uint32_2", 0644, showSpareU2, storeSpareU2},
    {"spare_conf_uint32_3", 0644, showSpareU3, storeSpareU3},
    {"spare_conf_uint32_4", 0644, showSpareU4, storeSpareU4},
};
const int vndb_commonAttributeCount = VNDB_ARRAY_SIZE(vndb_commonAttributes);

/* ---- calibration files ---- */

VNDB_ONE_SHOT(storeCalibrate, &b->cal)
VNDB_SHOW_U(showLastCal, b->lastCalTime)
VNDB_SHOW_U(showStoredSlot, b->storedSlot)
VNDB_SHOW_U(showStoredUnitSerial, b->storedUnitSerial)
VNDB_SHOW_U(showUnitSerial, b->unitSerial)
VNDB_STORE_U(storeUnitSerial, b->unitSerial, 0xFFFFFFFFu, NULL)

const struct vndbAttr vndb_calibrationAttributes[] = {
    {"calibrate", 0200, NULL, storeCalibrate},
    {"last_cal_time", 0444, showLastCal, NULL},
    {"stored_slot_num", 0444, showStoredSlot, NULL},
    {"stored_unit_serial_num", 0444, showStoredUnitSerial, NULL},
    {"unit_serial_num", 0644, showUnitSerial, storeUnitSerial},
};
const int vndb_calibrationAttributeCount = VNDB_ARRAY_SIZE(vndb_calibrationAttributes);
