/* vndbDriver core: board records, the transaction engine, probing, polling,
 * attribute files and the character device checks. Plain C; every kernel
 * call goes through vndbOs.h. */
#ifndef VNDB_DRIVER_H
#define VNDB_DRIVER_H

#include "vndbMsg.h"
#include "vndbOs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VNDB_DRIVER_VERSION "3.0.7"
#define VNDB_CHAR_MAJOR 200
#define VNDB_SLOT_COUNT 10
#define VNDB_MAX_ATTEMPTS 5
#define VNDB_TAKE_TIMEOUT_TICKS 100
#define VNDB_IDLE_POLL_TICKS 100

#define VNDB_STATUS_PARSE_ERROR 0x80000000u
#define VNDB_STATUS_EXEC_ERROR 0x20000000u
#define VNDB_STATUS_AUX_CONFIG_SYNC_PENDING 0x10000000u
#define VNDB_STATUS_UNSUPPORTED_INTERFACE 0x08000000u
/* OR of the four status bits above: 0x80000000 + 0x20000000 + 0x10000000 + 0x08000000 =
   0xB8000000. A new driver-owned bit must be added here too, or vndb_mergeStatus will take that
   bit from the board's word. 0x40000000 is not in the mask, so it counts as a board bit. */
#define VNDB_STATUS_DRIVER_MASK 0xB8000000u

/* Numbers rise as severity falls, from 0 for critical to 5 for debug. Inserting a level in the
   middle renumbers those after it. */
enum { VNDB_CRITICAL = 0, VNDB_ERROR, VNDB_WARNING, VNDB_NOTICE, VNDB_INFO, VNDB_DEBUG };

/* Trace categories are single bits tested against u16 masks, so there is room for sixteen, up to
   0x8000. */
#define VNDB_TRACE_PARSE 0x0001

/* Declared ahead because the two structures refer to each other, and because a struct first named
   inside a parameter list would be local to that prototype and would not match the later
   definition. */
struct vndbBoard;
struct vndbTrans;

typedef int (*vndbBuildFn)(struct vndbTrans *t);
/* Gets only the raw frame and its length, not the transaction, so it cannot reach the board. The
   frame is writable, and the int result is the way to refuse a reply. The process step returns
   nothing and so cannot refuse one. */
typedef int (*vndbParseFn)(u8 *frame, u16 length);
typedef void (*vndbProcessFn)(struct vndbTrans *t, const u8 *payload);

struct vndbTrans {
    int busy;
    u8 *tx;
    u16 cmdLen;
    u8 *rx;
    u16 replyLen;
    struct vndbOs_msg *msg;
    int attempts;
    const char *name;
    u16 type;
    /* Back pointer through which the build and process callbacks, which are handed only the
       transaction, reach the board's state. */
    struct vndbBoard *board;
    vndbBuildFn build;
    vndbParseFn parse;
    vndbProcessFn process;
};

/* One row of a transaction table; `place` indexes the board's type table. */
struct vndbTransInfo {
    int place;
    u16 type;
    u16 cmdLen;
    u16 replyLen;
    const char *name;
    vndbBuildFn build;
    vndbParseFn parse;
    vndbProcessFn process;
};

/* One attribute file: name, mode and its read and write bodies. */
struct vndbAttr {
    const char *name;
    u16 mode;
    /* No buffer size is passed, so an implementation must keep its text within what the caller
       provides. The board argument lets one table row serve every board of a type. */
    ssize_t (*show)(struct vndbBoard *b, char *buf);
    ssize_t (*store)(struct vndbBoard *b, const char *buf, size_t count);
};

/* Working copy in host layout, not a wire image: alignment normally puts two bytes of padding
   between pollOnRead and timestampType, so a packed payload has to be unpacked field by field. */
struct vndbSensor {
    u32 measType, excType, excMagnitude;
    u8 dataRate, pollOnRead;
    u32 timestampType;
    u32 value;
    u16 ageMs;
    s16 boardTemp;
    long rxSec, rxUsec; /* wall clock at reception */
    /* Wall time can be stepped while the system runs, so elapsed time has to be worked out from
       this clock and not from rxSec and rxUsec. */
    u64 rxMonoUs;       /* monotonic clock at reception */
    u32 uncalValue, spare32[2];
    u16 spare16[2];
    u8 spare8[2];
};

struct vndbHeater {
    u16 dacScaled, dacRaw;
    u32 voltageConf, voltageLimit;
    u16 pwmHeadroom;
    u8 resistanceComp;
    u32 voltage, outCurrent;
    s16 pwmTemp, linAmpTemp;
};

struct vndbHeaterPlus {
    u16 dac;
    u32 voltageConf, voltageLimit;
    u16 generalConfig;
    u32 resistance;
    u16 diagConf;
    u32 voltage, outCurrent;
    s16 pwmTemp;
    u16 generalOutput, diagStatus;
    u32 diagOutput;
    u16 spare16;
};

struct vndbLevel {
    u16 helium[6]; /* pre-pulse current, pre-pulse duration, exc. delay, exc. current, exc. duration, period */
    u16 countPeriod;
    u32 heliumResistance, nitrogenCount;
};

/* Compare two of these member by member. There is normally a padding byte after valveGearing, so
   memcmp could report a difference between equal settings. */
struct vndbAuxConfig {
    u8 valveGearing;
    u16 featureSelect, ctrlSpeed, selfSyncSpeed;
    u32 maxPosition;
    u8 dirnLogic, syncMode, lowLsPolarity, highLsPolarity;
};

struct vndbAux {
    struct vndbAuxConfig reported, requested;
    u8 inputState, outputState, outputRequested;
    /* Signed, while targetPos is unsigned. Comparing the two directly converts this one to
       unsigned, so -1 would act as 4294967295. */
    s32 currentPos;
    u32 targetPos, targetRequested;
    s32 relativeMove;
    u32 externalSync;
    u8 syncCountdown, dataRecords;
};

struct vndbS4 {
    u16 currentConf[4], generalConfig;
    u16 chVoltage[4], chCurrent[4], highSideCurrent, generalOutput;
    u16 spare16[2];
    u8 spare8[2];
};

#define VNDB_COMMON_TRANS 6
#define VNDB_TYPE_TRANS 20
#define VNDB_MAX_FILES 64
#define VNDB_LINE_MAX 60

/* Transactions are embedded by value and each has a pointer back to its board, so a board must not
   be duplicated by structure assignment: the copied transactions would still point at the
   original. */
struct vndbBoard {
    struct vndbOs_device *dev;
    struct vndbOs_lock *lock;
    struct vndbOs_timer *timer;
    struct vndbTrans *pollTrans;

    struct vndbTrans common[VNDB_COMMON_TRANS];
    struct vndbTrans cal;
    /* Indexed by the place of a table row, so places for a board type must stay within 0 to 19. */
    struct vndbTrans trans[VNDB_TYPE_TRANS];
    u8 line[VNDB_LINE_MAX];
    /* Length of the data in line, kept apart because the bytes are binary and may include zeros.
       It must not exceed VNDB_LINE_MAX. */
    u16 lineLen;

    u32 boardType;
    u8 fwMajor, fwMinor, ifVersion, boardRev;
    u32 boardSerial;
    u8 mode;
    u32 status;
    u16 trace;
    u32 pollTicks;
    u16 csDelayUs, replyDelayUs;
    u32 txHz, rxHz;
    u8 bootloader, slotDisabled;
    s32 spareInt;
    u32 spareUint[4];

    int calable;
    u32 storedUnitSerial;
    u8 storedSlot;
    u32 unitSerial;
    u32 lastCalTime;

    struct vndbOs_file *files[VNDB_MAX_FILES];
    int fileCount;

    /* The members share storage, so only the one matching the board's type has meaning. Attribute
       and transaction tables must belong to that same type, since writing through another member
       overwrites unrelated fields. */
    union {
        struct vndbSensor sensor;
        struct vndbHeater htr;
        struct vndbHeaterPlus hp;
        struct vndbLevel lvl;
        struct vndbAux aux;
        struct vndbS4 s4;
    } u;
};

/* A board type: its tables by interface version. */
struct vndbTableSel {
    /* Untyped so one selector can serve both kinds of table. The compiler cannot check the row
       type, so a table placed in the wrong array of vndbTypeDesc would be misread without any
       warning. */
    const void *rows; /* struct vndbTransInfo or struct vndbAttr */
    int count;
    u8 minVersion, maxVersion;
};

struct vndbTypeDesc {
    u32 boardType;
    int calable;
    u8 maxVersion;
    u32 pollTicks;
    int pollPlace;
    /* Fixed number of selectors. Those left out of a static initialiser are zero, which gives a
       null rows pointer and a count of 0. */
    struct vndbTableSel trans[5];
    struct vndbTableSel attrs[4];
    void (*defaults)(struct vndbBoard *b);
    u8 (*deriveVersion)(const u8 *id);
};

/* Logging */
void vndb_report(int level, const char *fmt, ...);
void vndb_deviceReport(struct vndbBoard *b, int level, const char *fmt, ...);
void vndb_deviceTrace(struct vndbBoard *b, u16 mask, const char *fmt, ...);
void vndb_globalTrace(u16 mask, const char *fmt, ...);
extern u16 vndb_globalTraceMask;
const char *vndb_slotName(struct vndbOs_device *dev);

/* Status word */
void vndb_setStatusBits(struct vndbBoard *b, u32 mask);
void vndb_clearStatusBits(struct vndbBoard *b, u32 mask);
u32 vndb_statusDword(struct vndbBoard *b);
/* Keeps driver bits from the first argument and all others from the second, so the argument order
   matters. With status 0x80000001 and boardStatus 0x20000005 the result is 0x80000005: the board
   cannot set or clear a driver bit. */
static inline u32 vndb_mergeStatus(u32 status, u32 boardStatus)
{
    return (boardStatus & ~VNDB_STATUS_DRIVER_MASK) | (status & VNDB_STATUS_DRIVER_MASK);
}

/* Transactions */
int vndb_initTransaction(struct vndbTrans *t, u16 type, u16 cmdLen, u16 replyLen, const char *name,
                         struct vndbBoard *b, vndbBuildFn build, vndbParseFn parse, vndbProcessFn process);
void vndb_cleanUpTransaction(struct vndbTrans *t);
int vndb_initTransactions(struct vndbBoard *b, struct vndbTrans *base, const struct vndbTransInfo *rows, int count);
/* Takes the row table again because the rows say which places of base are in use. Pass the same
   rows and count that were given to vndb_initTransactions. */
void vndb_cleanUpTransactions(struct vndbTrans *base, const struct vndbTransInfo *rows, int count);
int vndb_execSync(struct vndbTrans *t);
int vndb_execSyncOnDevice(struct vndbTrans *t, struct vndbOs_device *dev);
int vndb_execAsync(struct vndbTrans *t);
int vndb_buildCmd(struct vndbTrans *t, const u8 *payload, u16 length);
/* Has the vndbBuildFn signature, so it can go straight into a table row. vndb_buildCmd needs a
   payload and a length, so it has to be called from a build function. */
int vndb_buildNullCmd(struct vndbTrans *t);
void vndb_configurePollingTimer(struct vndbTrans *data);

/* Boards */
struct vndbBoard *vndb_createTyped(struct vndbOs_device *dev, const u8 *id, const struct vndbTypeDesc *desc);
struct vndbBoard *vndb_createBootloader(struct vndbOs_device *dev, const u8 *id);
void vndb_destroyBoard(struct vndbBoard *b);
int vndb_createAttributeFiles(struct vndbBoard *b, const struct vndbAttr *rows, int count);
int vndb_probe(struct vndbOs_device *dev);
int vndb_remove(struct vndbOs_device *dev);

/* Board types */
extern const struct vndbTypeDesc vndb_tempSensorType, vndb_tempPressureType, vndb_femtoType, vndb_pressureType;
extern const struct vndbTypeDesc vndb_heaterType, vndb_heaterPlusType, vndb_levelMeterType, vndb_auxType,
    vndb_heaterS4Type;
u8 vndb_auxInterfaceVersion(u8 reported, u8 fwMajor, u8 fwMinor);

/* Attribute helpers shared by the board types. Numbers are parsed from a
 * bounded, terminated copy; a value beyond `max` is refused. */
int vndb_parseUnsigned(const char *buf, size_t count, u64 max, u64 *value);
int vndb_parseSigned(const char *buf, size_t count, s64 min, s64 max, s64 *value);
unsigned long vndb_readField(struct vndbBoard *b, const void *field, int size);
long vndb_readSignedField(struct vndbBoard *b, const void *field, int size);
ssize_t vndb_storeUnsigned(struct vndbBoard *b, const char *buf, size_t count, u64 max, void *field, int size,
                           struct vndbTrans *t);
ssize_t vndb_oneShot(struct vndbBoard *b, const char *buf, size_t count, struct vndbTrans *t);

/* Defines a whole show function. The field expression is expanded inside it, so it can use the
   parameter b, as in b->pollTicks. It must be an addressable lvalue, since its address and size
   are both taken. */
#define VNDB_SHOW_U(fn, field)                                                             \
    static ssize_t fn(struct vndbBoard *b, char *buf)                                      \
    {                                                                                      \
        return vndbOs_emit(buf, "%lu\n", vndb_readField(b, &(field), sizeof(field)));     \
    }
/* Needed for signed fields such as the s16 boardTemp: the unsigned variant prints with %lu and
   could never show a minus sign. */
#define VNDB_SHOW_S(fn, field)                                                             \
    static ssize_t fn(struct vndbBoard *b, char *buf)                                      \
    {                                                                                      \
        return vndbOs_emit(buf, "%ld\n", vndb_readSignedField(b, &(field), sizeof(field))); \
    }
/* The width comes from sizeof(field), but max is the caller's choice and must fit that width, for
   example at most 255 for a u8. trans may also refer to b. */
#define VNDB_STORE_U(fn, field, max, trans)                                                 \
    static ssize_t fn(struct vndbBoard *b, const char *buf, size_t count)                   \
    {                                                                                       \
        return vndb_storeUnsigned(b, buf, count, max, &(field), sizeof(field), trans);      \
    }
/* For files whose write starts a transaction without naming a field to store into, so there is no
   limit to give either. */
#define VNDB_ONE_SHOT(fn, trans)                                                            \
    static ssize_t fn(struct vndbBoard *b, const char *buf, size_t count)                   \
    {                                                                                       \
        return vndb_oneShot(b, buf, count, trans);                                          \
    }
/* Valid only for true arrays; a pointer, including an array parameter, gives a wrong count. For a
   u16 array of 6 it is 12 / 2 = 6. The cast matches the int count members and parameters. */
#define VNDB_ARRAY_SIZE(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* Module frame and character device */
int vndb_moduleLoad(const char *compiledOn);
void vndb_moduleUnload(void);
int vndb_charOpen(unsigned minor, int bound, struct vndbOs_device **device);
/* An open file holds a reference to its device; release drops it. */
void vndb_charRelease(struct vndbOs_device *device);
long vndb_charIoctl(unsigned cmd);
/* Indexed by slot, so an index must be below VNDB_SLOT_COUNT. Changing that constant means
   changing the list of names with it. */
extern const char *const vndb_driverNames[VNDB_SLOT_COUNT];

#ifdef __cplusplus
}
#endif

#endif
