/* Four-channel switch-heater card (11). */
#include "vndbDriver.h"

/* The argument must be an array, as its element count is taken here along with the version range. */
#define TABLE(rows, lo, hi) {rows, VNDB_ARRAY_SIZE(rows), lo, hi}

/* The four channel entries must stay consecutive and in order, because S4_CHANNEL computes a
   transaction index as S4_CH1 + i. */
enum { S4_DATA, S4_CH1, S4_CH2, S4_CH3, S4_CH4, S4_GEN_CONF, S4_RESET };

/* Stores one 31-byte payload that vndbMsg_parseHtrS4DDR has already put in host order. Unlike the
   other heater replies, this one carries no calibration time, so b->lastCalTime is left alone. */
static void processHtrS4DDR(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    struct vndbS4 *s = &b->u.s4;
    int i;
    unsigned long flags = vndbOs_lock(b->lock);
    /* Voltage and current alternate per channel, four bytes a pair: channel index 2 has its
       voltage at bytes 8 and 9 and its current at 10 and 11. The four pairs fill bytes 0 to 15, so
       the common fields start at 16. */
    for (i = 0; i < 4; ++i) {
        s->chVoltage[i] = vndbMsg_hostU16(p + 4 * i);
        s->chCurrent[i] = vndbMsg_hostU16(p + 4 * i + 2);
    }
    s->highSideCurrent = vndbMsg_hostU16(p + 16);
    s->generalOutput = vndbMsg_hostU16(p + 18);
    b->mode = p[20];
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 21));
    s->spare16[0] = vndbMsg_hostU16(p + 25);
    s->spare16[1] = vndbMsg_hostU16(p + 27);
    s->spare8[0] = p[29];
    s->spare8[1] = p[30];
    vndbOs_unlock(b->lock, flags);
}

/* Channel commands are types 97 to 100; the general configuration 101. */
static int buildS4Word(struct vndbTrans *t)
{
    struct vndbBoard *b = t->board;
    /* The message type selects the field, so one function serves five rows: type 99 reads
       currentConf[2], the third channel. A type outside 97 to 101 would index past the array, so
       this builder may be used only in rows with those types. */
    const u16 *field = t->type == 101 ? &b->u.s4.generalConfig : &b->u.s4.currentConf[t->type - 97];
    u8 p[2];
    return vndb_buildCmd(t, vndbMsg_buildWordPayload(p, (u16)vndb_readField(b, field, 2)), sizeof p);
}

/* The five settings are 13 bytes long, 11 of framing and one word. Renumbering a type here means
   changing the arithmetic in buildS4Word as well. */
static const struct vndbTransInfo S4DBV1TransInfo[] = {
    {S4_DATA, 96, 0, VNDB_LEN_S4_DATA, "VNDB_GET_S4_DATA", NULL, vndbMsg_parseHtrS4DDR, processHtrS4DDR},
    {S4_CH1, 97, 13, 11, "VNDB_SET_S4_CURR_CH1", buildS4Word, NULL, NULL},
    {S4_CH2, 98, 13, 11, "VNDB_SET_S4_CURR_CH2", buildS4Word, NULL, NULL},
    {S4_CH3, 99, 13, 11, "VNDB_SET_S4_CURR_CH3", buildS4Word, NULL, NULL},
    {S4_CH4, 100, 13, 11, "VNDB_SET_S4_CURR_CH4", buildS4Word, NULL, NULL},
    {S4_GEN_CONF, 101, 13, 11, "VNDB_SET_S4_GEN_CONF", buildS4Word, NULL, NULL},
    {S4_RESET, 102, 11, 11, "VNDB_RESET_S4_TRIPS", NULL, NULL, NULL},
};

/* Generates the four handlers of one channel. i counts from 0 while the names count from 1: index
   3 gives the fourth channel, currentConf[3] and transaction S4_CH4. */
#define S4_CHANNEL(i, showConf, storeConf, showV, showC)                                            \
    VNDB_SHOW_U(showConf, b->u.s4.currentConf[i])                                                  \
    VNDB_STORE_U(storeConf, b->u.s4.currentConf[i], 0xFFFF, &b->trans[S4_CH1 + i])                 \
    VNDB_SHOW_U(showV, b->u.s4.chVoltage[i])                                                       \
    VNDB_SHOW_U(showC, b->u.s4.chCurrent[i])
S4_CHANNEL(0, showCh1Conf, storeCh1Conf, showCh1V, showCh1C)
S4_CHANNEL(1, showCh2Conf, storeCh2Conf, showCh2V, showCh2C)
S4_CHANNEL(2, showCh3Conf, storeCh3Conf, showCh3V, showCh3C)
S4_CHANNEL(3, showCh4Conf, storeCh4Conf, showCh4V, showCh4C)
VNDB_SHOW_U(showS4GenConf, b->u.s4.generalConfig)
VNDB_STORE_U(storeS4GenConf, b->u.s4.generalConfig, 0xFFFF, &b->trans[S4_GEN_CONF])
VNDB_SHOW_U(showHighSide, b->u.s4.highSideCurrent)
VNDB_SHOW_U(showS4GenOut, b->u.s4.generalOutput)
VNDB_ONE_SHOT(storeS4Reset, &b->trans[S4_RESET])
VNDB_SHOW_U(showS4Spare16a, b->u.s4.spare16[0])
VNDB_SHOW_U(showS4Spare16b, b->u.s4.spare16[1])
VNDB_SHOW_U(showS4Spare8a, b->u.s4.spare8[0])
VNDB_SHOW_U(showS4Spare8b, b->u.s4.spare8[1])

static const struct vndbAttr vndb_heaterS4Attributes[] = {
    {"ch1_current_conf", 0644, showCh1Conf, storeCh1Conf},
    {"ch2_current_conf", 0644, showCh2Conf, storeCh2Conf},
    {"ch3_current_conf", 0644, showCh3Conf, storeCh3Conf},
    {"ch4_current_conf", 0644, showCh4Conf, storeCh4Conf},
    {"general_config", 0644, showS4GenConf, storeS4GenConf},
    {"ch1_voltage", 0444, showCh1V, NULL},
    {"ch1_current", 0444, showCh1C, NULL},
    {"ch2_voltage", 0444, showCh2V, NULL},
    {"ch2_current", 0444, showCh2C, NULL},
    {"ch3_voltage", 0444, showCh3V, NULL},
    {"ch3_current", 0444, showCh3C, NULL},
    {"ch4_voltage", 0444, showCh4V, NULL},
    {"ch4_current", 0444, showCh4C, NULL},
    {"high_side_current", 0444, showHighSide, NULL},
    {"general_output", 0444, showS4GenOut, NULL},
    {"reset_trips", 0200, NULL, storeS4Reset},
    {"spare_status_uint16_1", 0444, showS4Spare16a, NULL},
    {"spare_status_uint16_2", 0444, showS4Spare16b, NULL},
    {"spare_status_uint8_1", 0444, showS4Spare8a, NULL},
    {"spare_status_uint8_2", 0444, showS4Spare8b, NULL},
};

/* The version range 1 to 1 is the same for the transactions and for the attributes that start
   them. */
const struct vndbTypeDesc vndb_heaterS4Type = {
    VNDB_BOARD_HEATER_S4, 0, 1, 100, S4_DATA,
    {TABLE(S4DBV1TransInfo, 1, 1)},
    {TABLE(vndb_heaterS4Attributes, 1, 1)},
    NULL, NULL,
};
