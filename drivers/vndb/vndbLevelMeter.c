/* Level meter board (3). */
#include "vndbDriver.h"

/* Takes the element count from the array itself, so rows can be added to a table without touching
   the descriptor. */
#define TABLE(rows, lo, hi) {rows, VNDB_ARRAY_SIZE(rows), lo, hi}

/* ---- level meter ---- */

enum { L_DATA, L_HELIUM, L_NITROGEN, L_RESET };

/* Takes the 13 payload bytes in host order, as left by vndbMsg_parseLvlDataReply. Both
   measurements, the mode and the merged status change under one lock, so they belong to the same
   reply. */
static void processLMDDR(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    unsigned long flags = vndbOs_lock(b->lock);
    b->u.lvl.heliumResistance = vndbMsg_hostU32(p);
    b->u.lvl.nitrogenCount = vndbMsg_hostU32(p + 4);
    b->mode = p[8];
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 9));
    vndbOs_unlock(b->lock, flags);
}

/* All six helium settings go out together, so the board always has a
 * complete set. */
static int buildHeliumConf(struct vndbTrans *t)
{
    struct vndbBoard *b = t->board;
    u16 h[6];
    u8 p[12];
    /* The six values are copied in one locked step, so a store made meanwhile cannot leave old and
       new settings mixed in a command. The frame is built from the copy after the lock is
       released. */
    unsigned long flags = vndbOs_lock(b->lock);
    memcpy(h, b->u.lvl.helium, sizeof h);
    vndbOs_unlock(b->lock, flags);
    /* The array order is the argument order of the payload builder: h[0] is the pre-pulse current
       and h[5] the measurement period. Swapping indices would send valid-looking values in the
       wrong fields. */
    return vndb_buildCmd(t, vndbMsg_buildLvlHeliumConfCmdPayload(p, h[0], h[1], h[2], h[3], h[4], h[5]), sizeof p);
}

static int buildNitrogenConf(struct vndbTrans *t)
{
    u8 p[2];
    u16 v = (u16)vndb_readField(t->board, &t->board->u.lvl.countPeriod, 2);
    return vndb_buildCmd(t, vndbMsg_buildLvlN2ConfCmdPayload(p, v), sizeof p);
}

/* The two configuration lengths are 11 bytes of framing plus payload: 23 for six words and 13 for
   one. The reset is a bare frame, so it needs no build function. */
static const struct vndbTransInfo LMDBTransInfo[] = {
    {L_DATA, 32, 0, VNDB_LEN_LVL_DATA, "VNDB_GET_LEVEL_METER_DATA", NULL, vndbMsg_parseLvlDataReply, processLMDDR},
    {L_HELIUM, 33, VNDB_LEN_LVL_HELIUM_CONF, 11, "VNDB_SET_LEVEL_HELIUM_CONF", buildHeliumConf, NULL, NULL},
    {L_NITROGEN, 34, VNDB_LEN_LVL_N2_CONF, 11, "VNDB_SET_LEVEL_NITROGEN_CONF", buildNitrogenConf, NULL, NULL},
    {L_RESET, 35, 11, 11, "VNDB_RESET_LEVEL_METER_TRIPS", NULL, NULL, NULL},
};

/* Each of the six settings starts the same L_HELIUM transaction, because a single command carries
   them all. */
#define HELIUM(i, show, store)                                                                     \
    VNDB_SHOW_U(show, b->u.lvl.helium[i])                                                          \
    VNDB_STORE_U(store, b->u.lvl.helium[i], 0xFFFF, &b->trans[L_HELIUM])
/* The indices fix which setting sits in which array slot, and so must agree with the order
   buildHeliumConf passes on. */
HELIUM(0, showPrePulseCurrent, storePrePulseCurrent)
HELIUM(1, showPrePulseDuration, storePrePulseDuration)
HELIUM(2, showExcPulseDelay, storeExcPulseDelay)
HELIUM(3, showExcPulseCurrent, storeExcPulseCurrent)
HELIUM(4, showExcPulseDuration, storeExcPulseDuration)
HELIUM(5, showMeasPeriod, storeMeasPeriod)
VNDB_SHOW_U(showCountPeriod, b->u.lvl.countPeriod)
VNDB_STORE_U(storeCountPeriod, b->u.lvl.countPeriod, 0xFFFF, &b->trans[L_NITROGEN])
VNDB_SHOW_U(showHeliumResistance, b->u.lvl.heliumResistance)
VNDB_SHOW_U(showNitrogenCount, b->u.lvl.nitrogenCount)
VNDB_ONE_SHOT(storeLvlReset, &b->trans[L_RESET])

static const struct vndbAttr vndb_levelMeterAttributes[] = {
    {"pre_pulse_current", 0644, showPrePulseCurrent, storePrePulseCurrent},
    {"pre_pulse_duration", 0644, showPrePulseDuration, storePrePulseDuration},
    {"exc_pulse_delay", 0644, showExcPulseDelay, storeExcPulseDelay},
    {"exc_pulse_current", 0644, showExcPulseCurrent, storeExcPulseCurrent},
    {"exc_pulse_duration", 0644, showExcPulseDuration, storeExcPulseDuration},
    {"meas_period", 0644, showMeasPeriod, storeMeasPeriod},
    {"pulse_count_period", 0644, showCountPeriod, storeCountPeriod},
    {"helium_resistance", 0444, showHeliumResistance, NULL},
    {"nitrogen_pulse_count", 0444, showNitrogenCount, NULL},
    {"reset_trips", 0200, NULL, storeLvlReset},
};

/* One pair of tables serves the board's single interface version. */
const struct vndbTypeDesc vndb_levelMeterType = {
    VNDB_BOARD_LEVEL_METER, 0, 1, 100, L_DATA,
    {TABLE(LMDBTransInfo, 1, 1)},
    {TABLE(vndb_levelMeterAttributes, 1, 1)},
    NULL, NULL,
};
