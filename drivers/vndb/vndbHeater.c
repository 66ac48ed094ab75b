/* Heater (2) and heater-plus (10) boards. */
#include "vndbDriver.h"

/* Pairs a row table with its length and the lowest and highest interface version it serves, so one
   type descriptor can list several tables. The argument must be a real array, because
   VNDB_ARRAY_SIZE needs the array itself; a pointer would not do. A version 1 heater is covered by
   the first table alone, a version 2 heater by both. */
#define TABLE(rows, lo, hi) {rows, VNDB_ARRAY_SIZE(rows), lo, hi}

/* ---- heater ---- */

enum { H_DATA, H_DAC_SCALED, H_VOLTAGE, H_VOLTAGE_LIMIT, H_HEADROOM, H_RESET, H_DAC_RAW, H_R_COMP };

/* Copies one data reply into the board state. p points at the payload, not at the frame, and must
   already be in host order, which the parse function in the same table row sees to. The offsets
   follow that parser's field sizes 4, 4, 2, 2, 4, 1, 4 and end at byte 21, so layout and offsets
   must change together. */
static void processHtrDDR(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    struct vndbHeater *h = &b->u.htr;
    /* One lock spans all the updates, so code that takes the same lock cannot see the voltage of
       one reply beside the current of another. */
    unsigned long flags = vndbOs_lock(b->lock);
    h->voltage = vndbMsg_hostU32(p);
    h->outCurrent = vndbMsg_hostU32(p + 4);
    /* The cast back to s16 keeps temperatures below zero: 0xFFF6 becomes -10 rather than 65526. */
    h->pwmTemp = (s16)vndbMsg_hostU16(p + 8);
    h->linAmpTemp = (s16)vndbMsg_hostU16(p + 10);
    b->lastCalTime = vndbMsg_hostU32(p + 12);
    b->mode = p[16];
    /* The old status goes in with the new word, so the merge decides what is kept; a plain
       assignment would drop the earlier value. */
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 17));
    vndbOs_unlock(b->lock, flags);
}

/* Interface version 1 takes the scaled value as a signed offset from
 * mid-scale; version 2 takes it as it is. */
static int buildDacScaled(struct vndbTrans *t)
{
    struct vndbBoard *b = t->board;
    u8 p[4];
    u32 v = (u32)vndb_readField(b, &b->u.htr.dacScaled, 2);
    /* On version 1, 0 becomes -32768 (0xFFFF8000 on the wire), 32768 becomes 0 and 65535 becomes
       32767. The subtraction runs on s32 so that the lower half goes negative, and the sign then
       fills the whole dword. */
    if (b->ifVersion == 1)
        v = (u32)((s32)v - 32768);
    /* p is a local array, so sizeof gives the 4 payload bytes; with 11 bytes of framing that makes
       the 15 in the table row. */
    return vndb_buildCmd(t, vndbMsg_buildDwordPayload(p, v), sizeof p);
}

/* Shared by the settings that go out as 32 bits. The width 4 must match the u32 behind field, and
   the table row must give a command length of 15. The payload builder returns its buffer, which
   lets the read, the conversion and the command build nest in one expression. */
static int buildDword(struct vndbTrans *t, const u32 *field)
{
    u8 p[4];
    return vndb_buildCmd(t, vndbMsg_buildDwordPayload(p, (u32)vndb_readField(t->board, field, 4)), sizeof p);
}

/* The 16-bit counterpart of buildDword: width 2 for the read, two payload bytes, and 13 as the
   command length in the table row. */
static int buildWord(struct vndbTrans *t, const u16 *field)
{
    u8 p[2];
    return vndb_buildCmd(t, vndbMsg_buildWordPayload(p, (u16)vndb_readField(t->board, field, 2)), sizeof p);
}

static int buildHtrVoltage(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.htr.voltageConf);
}

static int buildHtrVoltageLimit(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.htr.voltageLimit);
}

static int buildHeadroom(struct vndbTrans *t)
{
    return buildWord(t, &t->board->u.htr.pwmHeadroom);
}

static int buildDacRaw(struct vndbTrans *t)
{
    return buildWord(t, &t->board->u.htr.dacRaw);
}

static int buildRComp(struct vndbTrans *t)
{
    /* A single byte has no byte order, so it is passed on without a payload builder; the command
       is 11 + 1 = 12 bytes long. */
    u8 v = (u8)vndb_readField(t->board, &t->board->u.htr.resistanceComp, 1);
    return vndb_buildCmd(t, &v, 1);
}

/* Each row ties a transaction index to its message type, command and reply lengths, name, and
   build, parse and process functions. The index must come from the enum, since the store handlers
   pick their transaction with b->trans[index]. The reset has no payload, hence length 11 and no
   build function. */
static const struct vndbTransInfo HDBV1TransInfo[] = {
    {H_DATA, 48, 0, VNDB_LEN_HTR_DATA, "VNDB_GET_HEATER_DATA", NULL, vndbMsg_parseHtrDataReply, processHtrDDR},
    {H_DAC_SCALED, 49, 15, 11, "VNDB_SET_HEATER_DAC_SCALED", buildDacScaled, NULL, NULL},
    {H_VOLTAGE, 50, 15, 11, "VNDB_SET_HEATER_VOLTAGE", buildHtrVoltage, NULL, NULL},
    {H_VOLTAGE_LIMIT, 51, 15, 11, "VNDB_SET_HEATER_VOLTAGE_LIMIT", buildHtrVoltageLimit, NULL, NULL},
    {H_HEADROOM, 52, 13, 11, "VNDB_SET_HEATER_PWM_REG_HEADROOM", buildHeadroom, NULL, NULL},
    {H_RESET, 53, 11, 11, "VNDB_RESET_HEATER_TRIPS", NULL, NULL, NULL},
};
/* The indices carry on at 6 and 7 after H_RESET instead of restarting at 0, so these rows do not
   collide with the base table on a version 2 board. */
static const struct vndbTransInfo HDBV2TransInfo[] = {
    {H_DAC_RAW, 54, 13, 11, "VNDB_SET_HEATER_DAC_RAW", buildDacRaw, NULL, NULL},
    {H_R_COMP, 55, 12, 11, "VNDB_SET_HEATER_INT_R_COMP", buildRComp, NULL, NULL},
};

/* The number given to each store macro is the largest value its field can hold: 0xFFFF for 16
   bits, 0xFFFFFFFFu for 32 and 0xFF for the one-byte compensation. The last argument names the
   transaction that carries the setting, so it must match the row whose build function reads the
   same field. */
VNDB_SHOW_U(showDacScaled, b->u.htr.dacScaled)
VNDB_STORE_U(storeDacScaled, b->u.htr.dacScaled, 0xFFFF, &b->trans[H_DAC_SCALED])
VNDB_SHOW_U(showHtrVoltageConf, b->u.htr.voltageConf)
VNDB_STORE_U(storeHtrVoltageConf, b->u.htr.voltageConf, 0xFFFFFFFFu, &b->trans[H_VOLTAGE])
VNDB_SHOW_U(showHtrVoltageLimit, b->u.htr.voltageLimit)
VNDB_STORE_U(storeHtrVoltageLimit, b->u.htr.voltageLimit, 0xFFFFFFFFu, &b->trans[H_VOLTAGE_LIMIT])
VNDB_SHOW_U(showHeadroom, b->u.htr.pwmHeadroom)
VNDB_STORE_U(storeHeadroom, b->u.htr.pwmHeadroom, 0xFFFF, &b->trans[H_HEADROOM])
VNDB_SHOW_U(showHtrCurrent, b->u.htr.outCurrent)
VNDB_SHOW_U(showHtrVoltage, b->u.htr.voltage)
VNDB_SHOW_S(showHtrPwmTemp, b->u.htr.pwmTemp)
VNDB_SHOW_S(showLinAmpTemp, b->u.htr.linAmpTemp)
VNDB_ONE_SHOT(storeHtrReset, &b->trans[H_RESET])
VNDB_SHOW_U(showDacRaw, b->u.htr.dacRaw)
VNDB_STORE_U(storeDacRaw, b->u.htr.dacRaw, 0xFFFF, &b->trans[H_DAC_RAW])
VNDB_SHOW_U(showRComp, b->u.htr.resistanceComp)
VNDB_STORE_U(storeRComp, b->u.htr.resistanceComp, 0xFF, &b->trans[H_R_COMP])

static const struct vndbAttr vndb_heaterAttributes[] = {
    {"htr_dac_scaled_conf", 0644, showDacScaled, storeDacScaled},
    {"htr_voltage_conf", 0644, showHtrVoltageConf, storeHtrVoltageConf},
    {"voltage_limit_conf", 0644, showHtrVoltageLimit, storeHtrVoltageLimit},
    {"pwm_headroom_conf", 0644, showHeadroom, storeHeadroom},
    {"htr_current", 0444, showHtrCurrent, NULL},
    {"htr_voltage", 0444, showHtrVoltage, NULL},
    {"pwm_temperature", 0444, showHtrPwmTemp, NULL},
    {"linear_amp_temperature", 0444, showLinAmpTemp, NULL},
    {"reset_trips", 0200, NULL, storeHtrReset},
};
/* Held apart from the base attributes because both settings need message types 54 and 55, which
   only the version 2 transaction table provides. */
static const struct vndbAttr vndb_heaterAttributes_v2[] = {
    {"htr_dac_raw_conf", 0644, showDacRaw, storeDacRaw},
    {"resistance_compensation", 0644, showRComp, storeRComp},
};

/* Transaction and attribute tables carry matching version ranges. If an attribute table covered a
   version that its transaction table does not, a store would point at a transaction with no row. */
const struct vndbTypeDesc vndb_heaterType = {
    VNDB_BOARD_HEATER, 1, 2, 25, H_DATA,
    {TABLE(HDBV1TransInfo, 1, 2), TABLE(HDBV2TransInfo, 2, 2)},
    {TABLE(vndb_heaterAttributes, 1, 2), TABLE(vndb_heaterAttributes_v2, 2, 2)},
    NULL, NULL,
};

/* ---- heater-plus ---- */

enum { P_DATA, P_DAC, P_VOLTAGE, P_VOLTAGE_LIMIT, P_GEN_CONF, P_RESISTANCE, P_DIAG_CONF, P_RESET };

/* Works like processHtrDDR on the longer heater-plus payload of 29 bytes. The first 21 bytes have
   the same field sizes, but offset 10 holds an unsigned general output here instead of a second
   temperature, and the diagnostic fields follow the status. */
static void processHtrPlusDDR(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    struct vndbHeaterPlus *h = &b->u.hp;
    unsigned long flags = vndbOs_lock(b->lock);
    h->voltage = vndbMsg_hostU32(p);
    h->outCurrent = vndbMsg_hostU32(p + 4);
    h->pwmTemp = (s16)vndbMsg_hostU16(p + 8);
    h->generalOutput = vndbMsg_hostU16(p + 10);
    b->lastCalTime = vndbMsg_hostU32(p + 12);
    b->mode = p[16];
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 17));
    /* These fields lie at odd offsets (21, 23 and 27) because one-byte mode precedes them, so they
       must be read through the accessors and not through a cast pointer. */
    h->diagStatus = vndbMsg_hostU16(p + 21);
    h->diagOutput = vndbMsg_hostU32(p + 23);
    h->spare16 = vndbMsg_hostU16(p + 27);
    vndbOs_unlock(b->lock, flags);
}

static int buildHpDac(struct vndbTrans *t)
{
    return buildWord(t, &t->board->u.hp.dac);
}

static int buildHpVoltage(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.hp.voltageConf);
}

static int buildHpVoltageLimit(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.hp.voltageLimit);
}

static int buildHpGenConf(struct vndbTrans *t)
{
    return buildWord(t, &t->board->u.hp.generalConfig);
}

static int buildHpResistance(struct vndbTrans *t)
{
    return buildDword(t, &t->board->u.hp.resistance);
}

static int buildHpDiagConf(struct vndbTrans *t)
{
    return buildWord(t, &t->board->u.hp.diagConf);
}

/* Types 54 and 55 mean other things here than on the heater board, where they set the raw DAC and
   the resistance compensation. Rows are told apart by index, not by type order: P_RESET is index 7
   although its type, 53, is lower than that of the two rows before it. */
static const struct vndbTransInfo HPDBV1TransInfo[] = {
    {P_DATA, 48, 0, VNDB_LEN_HP_DATA, "VNDB_GET_HP_DATA", NULL, vndbMsg_parseHtrPlusDDR, processHtrPlusDDR},
    {P_DAC, 49, 13, 11, "VNDB_SET_HP_DAC", buildHpDac, NULL, NULL},
    {P_VOLTAGE, 50, 15, 11, "VNDB_SET_HP_VOLTAGE", buildHpVoltage, NULL, NULL},
    {P_VOLTAGE_LIMIT, 51, 15, 11, "VNDB_SET_HP_VOLTAGE_LIMIT", buildHpVoltageLimit, NULL, NULL},
    {P_GEN_CONF, 52, 13, 11, "VNDB_SET_HP_GEN_CONF", buildHpGenConf, NULL, NULL},
    {P_RESISTANCE, 54, 15, 11, "VNDB_SET_HP_RESISTANCE", buildHpResistance, NULL, NULL},
    {P_DIAG_CONF, 55, 13, 11, "VNDB_SET_HP_DIAG_CONF", buildHpDiagConf, NULL, NULL},
    {P_RESET, 53, 11, 11, "VNDB_RESET_HP_TRIPS", NULL, NULL, NULL},
};

/* Settings have a show and a store handler on the same field, while measured values have a show
   handler alone, since the next data reply overwrites them. Only the PWM temperature uses the
   signed variant. */
VNDB_SHOW_U(showHpDac, b->u.hp.dac)
VNDB_STORE_U(storeHpDac, b->u.hp.dac, 0xFFFF, &b->trans[P_DAC])
VNDB_SHOW_U(showHpVoltageConf, b->u.hp.voltageConf)
VNDB_STORE_U(storeHpVoltageConf, b->u.hp.voltageConf, 0xFFFFFFFFu, &b->trans[P_VOLTAGE])
VNDB_SHOW_U(showHpVoltageLimit, b->u.hp.voltageLimit)
VNDB_STORE_U(storeHpVoltageLimit, b->u.hp.voltageLimit, 0xFFFFFFFFu, &b->trans[P_VOLTAGE_LIMIT])
VNDB_SHOW_U(showHpGenConf, b->u.hp.generalConfig)
VNDB_STORE_U(storeHpGenConf, b->u.hp.generalConfig, 0xFFFF, &b->trans[P_GEN_CONF])
VNDB_SHOW_U(showHpResistance, b->u.hp.resistance)
VNDB_STORE_U(storeHpResistance, b->u.hp.resistance, 0xFFFFFFFFu, &b->trans[P_RESISTANCE])
VNDB_SHOW_U(showHpDiagConf, b->u.hp.diagConf)
VNDB_STORE_U(storeHpDiagConf, b->u.hp.diagConf, 0xFFFF, &b->trans[P_DIAG_CONF])
VNDB_SHOW_U(showHpVoltage, b->u.hp.voltage)
VNDB_SHOW_U(showHpCurrent, b->u.hp.outCurrent)
VNDB_SHOW_S(showHpPwmTemp, b->u.hp.pwmTemp)
VNDB_SHOW_U(showHpGenOut, b->u.hp.generalOutput)
VNDB_SHOW_U(showHpDiagStatus, b->u.hp.diagStatus)
VNDB_SHOW_U(showHpDiagOutput, b->u.hp.diagOutput)
VNDB_ONE_SHOT(storeHpReset, &b->trans[P_RESET])
VNDB_SHOW_U(showHpSpare, b->u.hp.spare16)

static const struct vndbAttr vndb_heaterPlusAttributes[] = {
    {"htr_dac_conf", 0644, showHpDac, storeHpDac},
    {"htr_voltage_conf", 0644, showHpVoltageConf, storeHpVoltageConf},
    {"voltage_limit_conf", 0644, showHpVoltageLimit, storeHpVoltageLimit},
    {"general_config", 0644, showHpGenConf, storeHpGenConf},
    {"htr_resistance_conf", 0644, showHpResistance, storeHpResistance},
    {"diag_conf", 0644, showHpDiagConf, storeHpDiagConf},
    {"htr_voltage", 0444, showHpVoltage, NULL},
    {"htr_current", 0444, showHpCurrent, NULL},
    {"pwm_temperature", 0444, showHpPwmTemp, NULL},
    {"general_output", 0444, showHpGenOut, NULL},
    {"diag_status", 0444, showHpDiagStatus, NULL},
    {"diag_output", 0444, showHpDiagOutput, NULL},
    {"reset_trips", 0200, NULL, storeHpReset},
    {"spare_status_uint16_1", 0444, showHpSpare, NULL},
};

/* One interface version, so a single pair of tables covers the board. */
const struct vndbTypeDesc vndb_heaterPlusType = {
    VNDB_BOARD_HEATER_PLUS, 1, 1, 10, P_DATA,
    {TABLE(HPDBV1TransInfo, 1, 1)},
    {TABLE(vndb_heaterPlusAttributes, 1, 1)},
    NULL, NULL,
};
