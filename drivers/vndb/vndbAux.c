/* Auxiliary card (4): digital I/O and the needle-valve stepper motor, in five
 * interface versions; version 5 confirms configuration changes with a
 * handshake of configuration records. */
#include "vndbDriver.h"

/* Supplies the descriptor from which the core builds this card: one transaction table per
   interface version, attribute tables that add up as the version rises, and their handlers. The
   poll timer runs the A_DATA transaction, whose process function copies the reply into b->u.aux
   under the board lock. File writes store a requested value and send its command synchronously,
   and the builder reads that value back. In versions 1 to 4 an acknowledged output or gearing
   value becomes the reported one at once; in version 5 the reported configuration comes from the
   card's own records, counted by syncCountdown. */
#define TABLE(rows, lo, hi) {rows, VNDB_ARRAY_SIZE(rows), lo, hi}

/* Places in b->trans, shared by all versions. A place without a row in the chosen version's table
   stays zero-filled and must not be executed, so files that use it are offered, or check the
   version, accordingly. */
enum {
    A_DATA, A_OUTPUT, A_MOVE_REL, A_MOVE_ABS, A_GEARING, A_START_SELFSYNC, A_FEATURE, A_CTRL_SPEED, A_SYNC_SPEED,
    A_MAX_POS, A_DIRN, A_SYNC_MODE, A_LOW_LS, A_HIGH_LS, A_EXT_SYNC, A_SELFSYNC_DONE, A_STOP, A_RESET_CONFIG,
    A_START_CONFIG_SYNC, A_DDR_ACK
};

/* Cards reporting interface version 1 (or 0) tell their version by firmware. */
u8 vndb_auxInterfaceVersion(u8 reported, u8 fwMajor, u8 fwMinor)
{
    /* A reported version of 2 or more is taken as it is; the firmware numbers matter only for 0
       and 1. */
    if (reported > 1)
        return reported;
    if (fwMajor < 2)
        return 1;
    /* From here on the major number is at least 2, and the tests run from the newest firmware
       down, so each needs only a lower bound. Firmware 2.11 gives 5, 2.9 gives 4, 2.5 gives 3, 2.3
       gives 2 and 2.2 gives 1. */
    if (fwMajor > 2 || fwMinor >= 11)
        return 5;
    if (fwMinor >= 8)
        return 4;
    if (fwMinor >= 5)
        return 3;
    if (fwMinor >= 3)
        return 2;
    return 1;
}

/* Picks the reported version and the firmware major and minor numbers out of the identification
   payload, in the order that vndb_auxInterfaceVersion expects. */
static u8 deriveVersion(const u8 *id)
{
    return vndb_auxInterfaceVersion(id[3], id[1], id[2]);
}

/* ---- replies ---- */

static void processV1(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    unsigned long flags = vndbOs_lock(b->lock);
    b->u.aux.inputState = p[0];
    b->mode = p[1];
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 2));
    vndbOs_unlock(b->lock, flags);
}

/* Versions 2 and 3 put two 16-bit positions before the status word, which moves it from offset 2
   to offset 6. */
static void processV2(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    unsigned long flags = vndbOs_lock(b->lock);
    b->u.aux.inputState = p[0];
    b->mode = p[1];
    b->u.aux.currentPos = vndbMsg_hostU16(p + 2);
    b->u.aux.targetPos = vndbMsg_hostU16(p + 4);
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 6));
    vndbOs_unlock(b->lock, flags);
}

/* The positions are 32 bits wide from version 4 on, so the status word sits at offset 10. The cast
   lets the current position be negative. */
static void processV4(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    unsigned long flags = vndbOs_lock(b->lock);
    b->u.aux.inputState = p[0];
    b->mode = p[1];
    b->u.aux.currentPos = (s32)vndbMsg_hostU32(p + 2);
    b->u.aux.targetPos = vndbMsg_hostU32(p + 6);
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 10));
    vndbOs_unlock(b->lock, flags);
}

/* Handles two kinds of record sharing one reply: measured data, and the card's configuration.
   Follow-up commands are only noted while the lock is held and are sent after it is released. */
static void processV5(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    struct vndbAux *a = &b->u.aux;
    int requestConfig = 0, acknowledge = 0;
    unsigned long flags = vndbOs_lock(b->lock);
    /* The top bit of the second byte marks a configuration record, so a mode stored from a data
       record is always below 0x80. */
    if (!(p[1] & 0x80)) {
        a->inputState = p[0];
        b->mode = p[1];
        a->currentPos = (s32)vndbMsg_hostU32(p + 2);
        a->targetPos = vndbMsg_hostU32(p + 6);
        b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 10));
        a->outputState = p[14];
        /* While a change is pending, every third data record asks for the
         * configuration. */
        if (a->syncCountdown && ++a->dataRecords > 2) {
            /* The counter goes 1, 2, 3 and starts again, so the request is repeated on every third
               data record for as long as the handshake is pending. It does not advance when
               syncCountdown is 0. */
            a->dataRecords = 0;
            requestConfig = 1;
        }
    } else {
        /* The first byte packs three flags and the sync mode. For example 0x15, binary 10101,
           gives dirnLogic 1, lowLsPolarity 0, highLsPolarity 1 and syncMode 2. */
        a->reported.dirnLogic = p[0] & 1;
        a->reported.lowLsPolarity = (p[0] >> 1) & 1;
        a->reported.highLsPolarity = (p[0] >> 2) & 1;
        a->reported.syncMode = p[0] >> 3;
        a->reported.valveGearing = p[2];
        a->reported.featureSelect = vndbMsg_hostU16(p + 3);
        a->reported.ctrlSpeed = vndbMsg_hostU16(p + 5);
        a->reported.selfSyncSpeed = vndbMsg_hostU16(p + 7);
        a->reported.maxPosition = vndbMsg_hostU32(p + 9);
        /* Starts the count afresh, so that the next request again waits for three data records. */
        a->dataRecords = 0;
        /* After a change the countdown is 2: the first record lowers it to 1 and the pending bit
           stays, the second lowers it to 0 and ends the handshake. The test keeps a record that
           arrives at 0 from wrapping the counter; such a record is acknowledged at once. */
        if (a->syncCountdown)
            --a->syncCountdown;
        if (!a->syncCountdown) {
            b->status &= ~VNDB_STATUS_AUX_CONFIG_SYNC_PENDING;
            acknowledge = 1;
        }
    }
    /* The lock has to be released first, because vndb_execAsync takes it to check the slot and to
       apply the timings. */
    vndbOs_unlock(b->lock, flags);
    /* This runs in the completion of the data transaction, where waiting is not possible, so both
       follow-ups are asynchronous. They use their own transactions, as the data transaction is
       still busy at this point. If one is skipped, the handshake state here is unchanged. */
    if (requestConfig)
        vndb_execAsync(&b->trans[A_START_CONFIG_SYNC]);
    if (acknowledge)
        vndb_execAsync(&b->trans[A_DDR_ACK]);
}

/* ---- commands ---- */

static int buildByte(struct vndbTrans *t, const u8 *field)
{
    u8 v = (u8)vndb_readField(t->board, field, 1);
    return vndb_buildCmd(t, &v, 1);
}

static int buildWord(struct vndbTrans *t, const u16 *field)
{
    u8 p[2];
    return vndb_buildCmd(t, vndbMsg_buildWordPayload(p, (u16)vndb_readField(t->board, field, 2)), sizeof p);
}

/* Takes an untyped pointer because it serves both the signed relative move and unsigned fields;
   the 32 bits go out unchanged. */
static int buildDword(struct vndbTrans *t, const void *field)
{
    u8 p[4];
    return vndb_buildCmd(t, vndbMsg_buildDwordPayload(p, (u32)vndb_readField(t->board, field, 4)), sizeof p);
}

static int buildOutput(struct vndbTrans *t)
{
    return buildByte(t, &t->board->u.aux.outputRequested);
}

/* Versions 1 to 3 use a 5-byte payload for a relative move, hence the 16-byte command in
   ROW_MOVE_REL_V1; later versions send the bare 4-byte step count. */
static int buildMoveRelV1(struct vndbTrans *t)
{
    u8 p[5];
    /* vndb_readField returns the bits unsigned, and the cast restores the sign: -5 is read as
       0xFFFFFFFB and becomes -5 again. */
    s32 steps = (s32)vndb_readField(t->board, &t->board->u.aux.relativeMove, 4);
    return vndb_buildCmd(t, vndbMsg_buildSMMoveRelV1CmdPayload(p, steps, 1), sizeof p);
}

static int buildMoveRel(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.aux.relativeMove);
}

/* 16-bit targets: values above 65534 go out as 65535. */
static int buildTargetV2(struct vndbTrans *t)
{
    u8 p[2];
    u32 target = (u32)vndb_readField(t->board, &t->board->u.aux.targetRequested, 4);
    /* A target of 70000 is limited to 65535 here; a plain cast would have sent 4464. */
    return vndb_buildCmd(t, vndbMsg_buildWordPayload(p, target > 65534 ? 65535 : (u16)target), sizeof p);
}

static int buildTarget(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.aux.targetRequested);
}

static int buildGearing(struct vndbTrans *t)
{
    return buildByte(t, &t->board->u.aux.requested.valveGearing);
}

static int buildFeature(struct vndbTrans *t)
{
    return buildWord(t, &t->board->u.aux.requested.featureSelect);
}

static int buildCtrlSpeed(struct vndbTrans *t)
{
    return buildWord(t, &t->board->u.aux.requested.ctrlSpeed);
}

static int buildSyncSpeed(struct vndbTrans *t)
{
    return buildWord(t, &t->board->u.aux.requested.selfSyncSpeed);
}

static int buildMaxPos(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.aux.requested.maxPosition);
}

static int buildDirn(struct vndbTrans *t)
{
    return buildByte(t, &t->board->u.aux.requested.dirnLogic);
}

static int buildSyncMode(struct vndbTrans *t)
{
    return buildByte(t, &t->board->u.aux.requested.syncMode);
}

static int buildLowLs(struct vndbTrans *t)
{
    return buildByte(t, &t->board->u.aux.requested.lowLsPolarity);
}

static int buildHighLs(struct vndbTrans *t)
{
    return buildByte(t, &t->board->u.aux.requested.highLsPolarity);
}

static int buildExtSync(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.aux.externalSync);
}

/* A command length of 0 means no transmit buffer is allocated and, with no builder either, the
   transaction only receives. Length, parser and process function must belong to the same version,
   as the process functions read fixed offsets. */
#define ROW_DATA(len, parse, process) {A_DATA, 64, 0, len, "VNDB_GET_AUX_DATA", NULL, parse, process}
/* In these rows the third number is the command length, 11 bytes of framing plus the payload: 12
   for a byte, 13 for a word, 15 for a 32-bit value. It must agree with what the builder produces. */
#define ROW_OUTPUT {A_OUTPUT, 65, 12, 11, "VNDB_SET_AUX_OUTPUT", buildOutput, NULL, NULL}
#define ROW_MOVE_REL_V1 {A_MOVE_REL, 66, 16, 11, "VNDB_SET_AUX_SM_MOVE_RELATIVE", buildMoveRelV1, NULL, NULL}
#define ROW_MOVE_REL {A_MOVE_REL, 66, 15, 11, "VNDB_SET_AUX_SM_MOVE_RELATIVE", buildMoveRel, NULL, NULL}
#define ROW_MOVE_ABS_V2 {A_MOVE_ABS, 67, 13, 11, "VNDB_SET_AUX_SM_MOVE_ABSOLUTE", buildTargetV2, NULL, NULL}
#define ROW_MOVE_ABS {A_MOVE_ABS, 67, 15, 11, "VNDB_SET_AUX_SM_MOVE_ABSOLUTE", buildTarget, NULL, NULL}
#define ROW_GEARING {A_GEARING, 68, 12, 11, "VNDB_CONF_AUX_VALVE_GEARING", buildGearing, NULL, NULL}
/* No payload and no builder: the empty command is built once when the transaction is initialised
   and then sent again unchanged. */
#define ROW_START_SELFSYNC {A_START_SELFSYNC, 69, 11, 11, "VNDB_SET_AUX_SM_START_SELFSYNC", NULL, NULL, NULL}

static const struct vndbTransInfo AuxDBV1TransInfo[] = {
    ROW_DATA(VNDB_LEN_AUX_V1_DATA, vndbMsg_parseAuxDataReply, processV1), ROW_OUTPUT, ROW_MOVE_REL_V1,
};
static const struct vndbTransInfo AuxDBV2TransInfo[] = {
    ROW_DATA(VNDB_LEN_AUX_V2_DATA, vndbMsg_parseAuxDataReplyV2, processV2), ROW_OUTPUT, ROW_MOVE_REL_V1,
    ROW_MOVE_ABS_V2,
};
static const struct vndbTransInfo AuxDBV3TransInfo[] = {
    ROW_DATA(VNDB_LEN_AUX_V2_DATA, vndbMsg_parseAuxDataReplyV2, processV2), ROW_OUTPUT, ROW_MOVE_REL_V1,
    ROW_MOVE_ABS_V2, ROW_GEARING,
};
static const struct vndbTransInfo AuxDBV4TransInfo[] = {
    ROW_DATA(VNDB_LEN_AUX_V4_DATA, vndbMsg_parseAuxDDRV4Reply, processV4), ROW_OUTPUT, ROW_MOVE_REL,
    ROW_MOVE_ABS, ROW_GEARING, ROW_START_SELFSYNC,
};
/* The order of the rows does not matter, because the core stores each transaction at the place
   named in its row. */
static const struct vndbTransInfo AuxDBV5TransInfo[] = {
    ROW_DATA(VNDB_LEN_AUX_V5_DATA, vndbMsg_parseAuxDDRV5Reply, processV5),
    ROW_OUTPUT,
    ROW_MOVE_REL,
    ROW_MOVE_ABS,
    ROW_GEARING,
    ROW_START_SELFSYNC,
    {A_FEATURE, 71, 13, 11, "VNDB_CONF_AUX_FEATURE_SELECT", buildFeature, NULL, NULL},
    {A_CTRL_SPEED, 73, 13, 11, "VNDB_CONF_AUX_SM_CTRL_SPEED", buildCtrlSpeed, NULL, NULL},
    {A_SYNC_SPEED, 74, 13, 11, "VNDB_CONF_AUX_SM_SELFSYNC_SPEED", buildSyncSpeed, NULL, NULL},
    {A_MAX_POS, 76, 15, 11, "VNDB_CONF_AUX_SM_MAX_POSN", buildMaxPos, NULL, NULL},
    {A_DIRN, 72, 12, 11, "VNDB_CONF_AUX_SM_DIRN_LOGIC", buildDirn, NULL, NULL},
    {A_SYNC_MODE, 75, 12, 11, "VNDB_CONF_AUX_SM_SYNC_MODE", buildSyncMode, NULL, NULL},
    {A_LOW_LS, 77, 12, 11, "VNDB_CONF_AUX_LOW_LS_POLARITY", buildLowLs, NULL, NULL},
    {A_HIGH_LS, 78, 12, 11, "VNDB_CONF_AUX_HIGH_LS_POLARITY", buildHighLs, NULL, NULL},
    {A_EXT_SYNC, 79, 15, 11, "VNDB_SET_AUX_SM_EXTERNAL_SYNC", buildExtSync, NULL, NULL},
    {A_SELFSYNC_DONE, 70, 11, 11, "VNDB_SET_AUX_SM_SELFSYNC_DONE", NULL, NULL, NULL},
    {A_STOP, 80, 11, 11, "VNDB_SET_AUX_SM_STOP_MOVE", NULL, NULL, NULL},
    {A_RESET_CONFIG, 81, 11, 11, "VNDB_SET_AUX_RESET_CONFIG", NULL, NULL, NULL},
    {A_START_CONFIG_SYNC, 82, 11, 11, "VNDB_SET_AUX_START_CONFIG_SYNC", NULL, NULL, NULL},
    {A_DDR_ACK, 83, 11, 11, "VNDB_SET_AUX_DDR_TYPE_ACK", NULL, NULL, NULL},
};

/* ---- files ---- */

static u8 version(struct vndbBoard *b)
{
    return b->ifVersion; /* fixed at probe */
}

/* Version 5: the reported values change only when the board's configuration
 * records confirm them; two records must arrive after the change. */
static void startHandshake(struct vndbBoard *b)
{
    /* Both fields change under one lock, so processV5 cannot see a countdown without its status
       bit. Another change during a handshake puts the countdown back to 2. */
    unsigned long flags = vndbOs_lock(b->lock);
    b->u.aux.syncCountdown = 2;
    b->status |= VNDB_STATUS_AUX_CONFIG_SYNC_PENDING;
    vndbOs_unlock(b->lock, flags);
}

/* Writes a version 5 configuration value into the requested set, sends it and starts the
   handshake. The reported set, which the file shows, is left for processV5 to fill. */
static ssize_t storeConfig(struct vndbBoard *b, const char *buf, size_t count, u64 max, void *field, int size,
                           int place)
{
    u64 v;
    /* Parsed here as well as in vndb_storeUnsigned, whose return value does not tell rejected text
       from a stored value. Without this test, bad input would start a handshake. */
    if (vndb_parseUnsigned(buf, count, max, &v))
        return (ssize_t)count;
    vndb_storeUnsigned(b, buf, count, max, field, size, &b->trans[place]);
    /* Started after the synchronous send has finished, so that a configuration record processed
       before then does not count towards the two. */
    startHandshake(b);
    return (ssize_t)count;
}

/* Versions 1 to 4 take an acknowledged value as the reported one. */
static ssize_t storeAndAdopt(struct vndbBoard *b, const char *buf, size_t count, u8 *requested, u8 *reported,
                             int place)
{
    u64 v;
    unsigned long flags;
    if (vndb_parseUnsigned(buf, count, 0xFF, &v))
        return (ssize_t)count;
    /* The lock covers only the store, since the execution below may sleep and its builder needs
       the lock. */
    flags = vndbOs_lock(b->lock);
    *requested = (u8)v;
    vndbOs_unlock(b->lock, flags);
    /* Only a valid reply makes the value the reported one; after a failed send the file goes on
       showing the old value. */
    if (vndb_execSync(&b->trans[place]) == 0) {
        flags = vndbOs_lock(b->lock);
        *reported = (u8)v;
        vndbOs_unlock(b->lock, flags);
    }
    return (ssize_t)count;
}

VNDB_SHOW_U(showInput, b->u.aux.inputState)
VNDB_SHOW_U(showOutput, b->u.aux.outputState)

static ssize_t storeOutput(struct vndbBoard *b, const char *buf, size_t count)
{
    /* Version 5 data records carry the output state themselves, so only the request is stored. The
       older records do not, so there the acknowledged value is adopted. */
    if (version(b) == 5)
        return vndb_storeUnsigned(b, buf, count, 0xFF, &b->u.aux.outputRequested, 1, &b->trans[A_OUTPUT]);
    return storeAndAdopt(b, buf, count, &b->u.aux.outputRequested, &b->u.aux.outputState, A_OUTPUT);
}

/* Shared by two file names, stepper_relative_move and num_stepper_steps. It accepts the whole
   signed 32-bit range, and a negative count passes through to the builder unchanged. */
static ssize_t storeRelativeMove(struct vndbBoard *b, const char *buf, size_t count)
{
    s64 v;
    unsigned long flags;
    if (vndb_parseSigned(buf, count, -0x80000000LL, 0x7FFFFFFFLL, &v))
        return (ssize_t)count;
    flags = vndbOs_lock(b->lock);
    b->u.aux.relativeMove = (s32)v;
    vndbOs_unlock(b->lock, flags);
    vndb_execSync(&b->trans[A_MOVE_REL]);
    return (ssize_t)count;
}

static ssize_t showStepperMode(struct vndbBoard *b, char *buf)
{
    return vndbOs_emit(buf, "%d\n", 1);
}

/* Versions 4 and 5: writing 0 starts a self-synchronisation. */
static ssize_t storeStepperMode(struct vndbBoard *b, const char *buf, size_t count)
{
    u64 v;
    /* The version is tested first because this file exists in every version, while the
       A_START_SELFSYNC transaction is present only from 4 on. Other values and older versions
       accept the write without sending. */
    if (version(b) >= 4 && !vndb_parseUnsigned(buf, count, 0xFFFFFFFFu, &v) && v == 0)
        vndb_execSync(&b->trans[A_START_SELFSYNC]);
    return (ssize_t)count;
}

VNDB_SHOW_U(showTarget, b->u.aux.targetPos)
VNDB_STORE_U(storeTarget, b->u.aux.targetRequested, 0xFFFFFFFFu, &b->trans[A_MOVE_ABS])
VNDB_SHOW_S(showCurrentPos, b->u.aux.currentPos)
VNDB_SHOW_U(showGearing, b->u.aux.reported.valveGearing)

static ssize_t storeGearing(struct vndbBoard *b, const char *buf, size_t count)
{
    /* Version 5 confirms gearing through its configuration records; versions 3 and 4 have none, so
       there the reply to the command is the confirmation. */
    if (version(b) == 5)
        return storeConfig(b, buf, count, 0xFF, &b->u.aux.requested.valveGearing, 1, A_GEARING);
    return storeAndAdopt(b, buf, count, &b->u.aux.requested.valveGearing, &b->u.aux.reported.valveGearing,
                         A_GEARING);
}

/* Makes a pair of handlers: show reads the reported copy and store writes the requested one, so a
   new value reads back only after a configuration record has brought it. max must fit the width of
   the field, which sizeof passes on. */
#define CONFIG_FILE(show, store, field, max, place)                                                 \
    VNDB_SHOW_U(show, b->u.aux.reported.field)                                                     \
    static ssize_t store(struct vndbBoard *b, const char *buf, size_t count)                       \
    {                                                                                              \
        return storeConfig(b, buf, count, max, &b->u.aux.requested.field,                          \
                           sizeof(b->u.aux.requested.field), place);                               \
    }
CONFIG_FILE(showFeature, storeFeature, featureSelect, 0xFFFF, A_FEATURE)
CONFIG_FILE(showSyncMode, storeSyncMode, syncMode, 0xFF, A_SYNC_MODE)
CONFIG_FILE(showDirn, storeDirn, dirnLogic, 0xFF, A_DIRN)
CONFIG_FILE(showCtrlSpeed, storeCtrlSpeed, ctrlSpeed, 0xFFFF, A_CTRL_SPEED)
CONFIG_FILE(showSyncSpeed, storeSyncSpeed, selfSyncSpeed, 0xFFFF, A_SYNC_SPEED)
CONFIG_FILE(showMaxPos, storeMaxPos, maxPosition, 0xFFFFFFFFu, A_MAX_POS)
CONFIG_FILE(showLowLs, storeLowLs, lowLsPolarity, 0xFF, A_LOW_LS)
CONFIG_FILE(showHighLs, storeHighLs, highLsPolarity, 0xFF, A_HIGH_LS)

VNDB_ONE_SHOT(storeStartSelfSync, &b->trans[A_START_SELFSYNC])
VNDB_ONE_SHOT(storeSelfSyncDone, &b->trans[A_SELFSYNC_DONE])
VNDB_ONE_SHOT(storeStop, &b->trans[A_STOP])
VNDB_STORE_U(storeExtSync, b->u.aux.externalSync, 0xFFFFFFFFu, &b->trans[A_EXT_SYNC])

static ssize_t storeResetConfig(struct vndbBoard *b, const char *buf, size_t count)
{
    s64 v;
    /* Accepts the same input as the one-shot files, but is written out because a handshake has to
       follow the command, so that the reported values are read again. */
    if (!vndb_parseSigned(buf, count, -0x80000000LL, 0xFFFFFFFFLL, &v) && v == 1) {
        vndb_execSync(&b->trans[A_RESET_CONFIG]);
        startHandshake(b);
    }
    return (ssize_t)count;
}

/* Offered to all versions; the later tables add to this one rather than replace it. */
static const struct vndbAttr vndb_auxCardAttributes_v1[] = {
    {"input_state", 0444, showInput, NULL},
    {"output_state", 0644, showOutput, storeOutput},
    {"stepper_relative_move", 0200, NULL, storeRelativeMove},
    {"num_stepper_steps", 0200, NULL, storeRelativeMove},
    {"stepper_mode", 0644, showStepperMode, storeStepperMode},
};
/* Starts at version 2, the first whose transaction table has the A_MOVE_ABS row that storeTarget
   needs. */
static const struct vndbAttr vndb_auxCardAttributes_v2[] = {
    {"stepper_target_position", 0644, showTarget, storeTarget},
    {"stepper_current_position", 0444, showCurrentPos, NULL},
};
static const struct vndbAttr vndb_auxCardAttributes_v3[] = {
    {"valve_gearing", 0644, showGearing, storeGearing},
};
static const struct vndbAttr vndb_auxCardAttributes_v5[] = {
    {"feature_select", 0644, showFeature, storeFeature},
    {"stepper_sync_mode", 0644, showSyncMode, storeSyncMode},
    {"stepper_dirn_logic", 0644, showDirn, storeDirn},
    {"stepper_ctrl_speed", 0644, showCtrlSpeed, storeCtrlSpeed},
    {"stepper_sync_speed", 0644, showSyncSpeed, storeSyncSpeed},
    {"stepper_max_position", 0644, showMaxPos, storeMaxPos},
    {"low_limit_switch_polarity", 0644, showLowLs, storeLowLs},
    {"high_limit_switch_polarity", 0644, showHighLs, storeHighLs},
    {"stepper_start_selfsync", 0200, NULL, storeStartSelfSync},
    {"stepper_selfsync_done", 0200, NULL, storeSelfSyncDone},
    {"stepper_external_sync", 0200, NULL, storeExtSync},
    {"stepper_stop_move", 0200, NULL, storeStop},
    {"reset_config", 0200, NULL, storeResetConfig},
};

/* Version 5 starts with one configuration record to wait for, which fills
 * the reported values. */
static void auxDefaults(struct vndbBoard *b)
{
    /* Depends on ifVersion already being the derived version, which the core sets before it calls
       this. */
    if (b->ifVersion == 5) {
        /* With 1 instead of 2, a single configuration record ends the handshake. The third data
           record asks for it, roughly 1.5 s after the timer starts at 50 ticks of 10 ms. */
        b->u.aux.syncCountdown = 1;
        b->status |= VNDB_STATUS_AUX_CONFIG_SYNC_PENDING;
    }
}

/* The ranges of the transaction tables must not overlap: two tables chosen for one version would
   initialise the same place twice and lose its first buffers. The attribute ranges overlap on
   purpose, so version 3 gets the v1, v2 and v3 files. */
const struct vndbTypeDesc vndb_auxType = {
    VNDB_BOARD_AUX, 0, 5, 50, A_DATA,
    {TABLE(AuxDBV1TransInfo, 1, 1), TABLE(AuxDBV2TransInfo, 2, 2), TABLE(AuxDBV3TransInfo, 3, 3),
     TABLE(AuxDBV4TransInfo, 4, 4), TABLE(AuxDBV5TransInfo, 5, 5)},
    {TABLE(vndb_auxCardAttributes_v1, 1, 5), TABLE(vndb_auxCardAttributes_v2, 2, 5),
     TABLE(vndb_auxCardAttributes_v3, 3, 5), TABLE(vndb_auxCardAttributes_v5, 5, 5)},
    auxDefaults, deriveVersion,
};
