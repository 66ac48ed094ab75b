/* Sensor boards: temperature (1), temperature/pressure (6), femto (8, two
 * interface versions) and pressure (9). */
#include "vndbDriver.h"

/* Turns sensor board replies into stored readings, builds the configuration commands and serves
   both as attribute files. The type descriptors at the end tie each board type to its transaction
   and file tables. A data reply passes the row's parse function and then a process function, which
   fills b->u.sensor under the board lock; showMeasurement copies from there under the same lock,
   after a fresh exchange if pollOnRead is set. Stores to configuration files name the S_CONF row,
   whose builder sends the stored fields. These enum values index the board's transactions, so the
   table rows must keep their order. */
enum { S_DATA, S_CONF };

/* ---- replies ---- */

/* Takes the reception stamps (wall clock and monotonic), then the board lock,
 * and stores the stamps under it. Returns the saved interrupt flags. */
static unsigned long lockWithReception(struct vndbBoard *b, struct vndbSensor *s)
{
    long sec, usec;
    /* Both clocks are read before the lock is taken, so that waiting for it does not make the
       reply look younger than it is. */
    u64 mono = vndbOs_monotonicUs();
    unsigned long flags;
    vndbOs_wallClock(&sec, &usec);
    flags = vndbOs_lock(b->lock);
    /* The caller fills in the value in this same locked section, so a reader never pairs a new
       value with an old stamp. It must unlock with the returned flags. */
    s->rxSec = sec;
    s->rxUsec = usec;
    s->rxMonoUs = mono;
    return flags;
}

/* Temperature, temperature/pressure and pressure sensors. */
static void processSensorData(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    struct vndbSensor *s = &b->u.sensor;
    unsigned long flags = lockWithReception(b, s);
    /* The payload takes 17 bytes, the last field being the 4-byte status at 13 to 16; the parse
       function has to supply them all. */
    s->value = vndbMsg_hostU32(p);
    s->ageMs = vndbMsg_hostU16(p + 4);
    /* Femto boards of version 1 share this layout, but bytes 6 and 7 are not taken for them, and
       they get no board_temperature file. The s16 cast keeps the sign: 0xFFF6 becomes -10. */
    if (b->boardType != VNDB_BOARD_FEMTO)
        s->boardTemp = (s16)vndbMsg_hostU16(p + 6);
    b->lastCalTime = vndbMsg_hostU32(p + 8);
    b->mode = p[12];
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 13));
    vndbOs_unlock(b->lock, flags);
}

/* Version 2 has the uncalibrated value at 4, which moves the age to 8 and shifts what follows. The
   spares end at byte 32, so the payload must hold 33 bytes. boardTemp is left alone. */
static void processFemtoV2(struct vndbTrans *t, const u8 *p)
{
    struct vndbBoard *b = t->board;
    struct vndbSensor *s = &b->u.sensor;
    unsigned long flags = lockWithReception(b, s);
    s->value = vndbMsg_hostU32(p);
    s->uncalValue = vndbMsg_hostU32(p + 4);
    s->ageMs = vndbMsg_hostU16(p + 8);
    b->lastCalTime = vndbMsg_hostU32(p + 10);
    b->mode = p[14];
    b->status = vndb_mergeStatus(b->status, vndbMsg_hostU32(p + 15));
    s->spare32[0] = vndbMsg_hostU32(p + 19);
    s->spare32[1] = vndbMsg_hostU32(p + 23);
    s->spare16[0] = vndbMsg_hostU16(p + 27);
    s->spare16[1] = vndbMsg_hostU16(p + 29);
    s->spare8[0] = p[31];
    s->spare8[1] = p[32];
    vndbOs_unlock(b->lock, flags);
}

/* ---- configuration commands ---- */

/* Types are sent as their low 8 bits; each board leaves out what it lacks. */
static int buildConf(struct vndbTrans *t)
{
    struct vndbBoard *b = t->board;
    struct vndbSensor *s = &b->u.sensor;
    u8 p[7];
    u8 meas = 0, exc = 0, rate = 0;
    u32 magnitude = 0;
    /* The fields are copied under the lock and the command is built after its release, so the
       values belong together without holding the lock during the build. */
    unsigned long flags = vndbOs_lock(b->lock);
    switch (b->boardType) {
    case VNDB_BOARD_TEMP_SENSOR:
        meas = (u8)s->measType;
        exc = (u8)s->excType;
        magnitude = s->excMagnitude;
        rate = s->dataRate;
        break;
    case VNDB_BOARD_TEMP_PRESSURE:
        rate = s->dataRate;
        break;
    case VNDB_BOARD_FEMTO:
        magnitude = s->excMagnitude;
        break;
    /* Reached by the pressure board, which has no exc_magnitude file: its magnitude goes out as 0. */
    default:
        meas = (u8)s->measType;
        exc = (u8)s->excType;
        rate = s->dataRate;
        break;
    }
    vndbOs_unlock(b->lock, flags);
    return vndb_buildCmd(t, vndbMsg_buildTempSensorConfCmdPayload(p, meas, exc, magnitude, rate), sizeof p);
}

/* Version 2 sends the magnitude alone, as a 4-byte payload, in place of the 7 bytes that buildConf
   makes. */
static int buildFemtoConfV2(struct vndbTrans *t)
{
    u8 p[4];
    u32 magnitude = (u32)vndb_readField(t->board, &t->board->u.sensor.excMagnitude, 4);
    return vndb_buildCmd(t, vndbMsg_buildDwordPayload(p, magnitude), sizeof p);
}

/* Rows stand at their enum value. The data row needs no command builder; the configuration row has
   no process function, so its reply updates no reading. */
static const struct vndbTransInfo TSDBTransInfo[] = {
    {S_DATA, VNDB_MT_SENSOR_DATA, 0, VNDB_LEN_SENSOR_DATA, "VNDB_GET_TEMPERATURE_SENSOR_DATA", NULL,
     vndbMsg_parseTempSensorDataReply, processSensorData},
    {S_CONF, VNDB_MT_SENSOR_CONF, VNDB_LEN_SENSOR_CONF, 11, "VNDB_SET_TEMPERATURE_SENSOR_CONF", buildConf, NULL, NULL},
};
static const struct vndbTransInfo TPSDBTransInfo[] = {
    {S_DATA, VNDB_MT_SENSOR_DATA, 0, VNDB_LEN_SENSOR_DATA, "VNDB_GET_TEMP_PRESSURE_SENSOR_DATA", NULL,
     vndbMsg_parseTPSDataReply, processSensorData},
    {S_CONF, VNDB_MT_SENSOR_CONF, VNDB_LEN_SENSOR_CONF, 11, "VNDB_SET_TEMP_PRESSURE_SENSOR_CONF", buildConf, NULL, NULL},
};
static const struct vndbTransInfo FSDBV1TransInfo[] = {
    {S_DATA, VNDB_MT_SENSOR_DATA, 0, VNDB_LEN_SENSOR_DATA, "VNDB_GET_FEMTO_SENSOR_DATA", NULL,
     vndbMsg_parseFemtoDataReply, processSensorData},
    {S_CONF, VNDB_MT_SENSOR_CONF, VNDB_LEN_SENSOR_CONF, 11, "VNDB_SET_FEMTO_SENSOR_CONF", buildConf, NULL, NULL},
};
static const struct vndbTransInfo FSDBV2TransInfo[] = {
    {S_DATA, VNDB_MT_SENSOR_DATA, 0, VNDB_LEN_FEMTO_V2_DATA, "VNDB_GET_FEMTO_SENSOR_DATA", NULL,
     vndbMsg_parseFemtoDDR_v2, processFemtoV2},
    {S_CONF, VNDB_MT_SENSOR_CONF, 15, 11, "VNDB_SET_FEMTO_SENSOR_CONF", buildFemtoConfV2, NULL, NULL},
};
static const struct vndbTransInfo PSDBTransInfo[] = {
    {S_DATA, VNDB_MT_SENSOR_DATA, 0, VNDB_LEN_SENSOR_DATA, "VNDB_GET_PRESSURE_SENSOR_DATA", NULL,
     vndbMsg_parsePressureDataReply, processSensorData},
    {S_CONF, VNDB_MT_SENSOR_CONF, VNDB_LEN_SENSOR_CONF, 11, "VNDB_SET_PRESSURE_SENSOR_CONF", buildConf, NULL, NULL},
};

/* ---- measurement line ---- */

static ssize_t showMeasurement(struct vndbBoard *b, char *buf, int uncalibrated)
{
    struct vndbSensor *s = &b->u.sensor;
    unsigned long flags;
    u32 value, timestampType;
    u16 age;
    long sec, usec;
    u64 rxMono;
    u8 pollOnRead;

    /* The lock is dropped before the poll: processSensorData and processFemtoV2 take it
       themselves, so holding it across vndb_execSync would deadlock. */
    flags = vndbOs_lock(b->lock);
    pollOnRead = s->pollOnRead;
    vndbOs_unlock(b->lock, flags);
    if (pollOnRead)
        vndb_execSync(&b->trans[S_DATA]); /* on failure the last values are shown */

    /* Value, age and stamps are copied in one locked section so that they come from one reply even
       if another arrives meanwhile. */
    flags = vndbOs_lock(b->lock);
    value = uncalibrated ? s->uncalValue : s->value;
    timestampType = s->timestampType;
    age = s->ageMs;
    sec = s->rxSec;
    usec = s->rxUsec;
    rxMono = s->rxMonoUs;
    vndbOs_unlock(b->lock, flags);

    if (timestampType) {
        /* Age now: the board's age plus the time since reception, counted on
         * the monotonic clock so that wall-clock steps do not show. */
        u64 elapsedMs = (vndbOs_monotonicUs() - rxMono) / 1000;
        /* With an age of 1500 ms and a reply that came 250 ms ago, the second column is 1750. */
        return vndbOs_emit(buf, "%u\t%u\n", value, (unsigned)(age + elapsedMs));
    }
    /* Measurement time on the wall clock: reception minus age. */
    sec -= age / 1000;
    /* Reception at 100.200000 with an age of 1500 ms: sec is now 99, usec becomes -300000, and the
       borrow gives 98.700000. One borrow is enough, since at most 999000 us are taken off here. */
    usec -= (long)(age % 1000) * 1000;
    if (usec < 0) {
        usec += 1000000;
        --sec;
    }
    return vndbOs_emit(buf, "%u\t%ld.%06ld\n", value, sec, usec);
}

static ssize_t showTempParam(struct vndbBoard *b, char *buf)
{
    return showMeasurement(b, buf, 0);
}

/* uncalValue is filled by processFemtoV2 alone, so this file appears only in the version 2 table. */
static ssize_t showTempParamUncaled(struct vndbBoard *b, char *buf)
{
    return showMeasurement(b, buf, 1);
}

/* ---- files ---- */

VNDB_SHOW_S(showBoardTemp, b->u.sensor.boardTemp)
VNDB_SHOW_U(showDataRate, b->u.sensor.dataRate)
VNDB_STORE_U(storeDataRate, b->u.sensor.dataRate, 0xFF, &b->trans[S_CONF])
VNDB_SHOW_U(showExcMagnitude, b->u.sensor.excMagnitude)
VNDB_STORE_U(storeExcMagnitude, b->u.sensor.excMagnitude, 0xFFFFFFFFu, &b->trans[S_CONF])
VNDB_SHOW_U(showExcType, b->u.sensor.excType)
VNDB_STORE_U(storeExcType, b->u.sensor.excType, 0xFFFFFFFFu, &b->trans[S_CONF])
VNDB_SHOW_U(showMeasType, b->u.sensor.measType)
VNDB_STORE_U(storeMeasType, b->u.sensor.measType, 0xFFFFFFFFu, &b->trans[S_CONF])
VNDB_SHOW_U(showPollOnRead, b->u.sensor.pollOnRead)
VNDB_STORE_U(storePollOnRead, b->u.sensor.pollOnRead, 0xFF, NULL)
VNDB_SHOW_U(showTimestampType, b->u.sensor.timestampType)
VNDB_STORE_U(storeTimestampType, b->u.sensor.timestampType, 0xFFFFFFFFu, NULL)
VNDB_SHOW_U(showSpare32a, b->u.sensor.spare32[0])
VNDB_SHOW_U(showSpare32b, b->u.sensor.spare32[1])
VNDB_SHOW_U(showSpare16a, b->u.sensor.spare16[0])
VNDB_SHOW_U(showSpare16b, b->u.sensor.spare16[1])
VNDB_SHOW_U(showSpare8a, b->u.sensor.spare8[0])
VNDB_SHOW_U(showSpare8b, b->u.sensor.spare8[1])

#define A_BOARD_TEMP {"board_temperature", 0444, showBoardTemp, NULL}
#define A_DATA_RATE {"data_rate", 0644, showDataRate, storeDataRate}
#define A_EXC_MAG {"exc_magnitude", 0644, showExcMagnitude, storeExcMagnitude}
#define A_EXC_TYPE {"exc_type", 0644, showExcType, storeExcType}
#define A_MEAS_TYPE {"meas_type", 0644, showMeasType, storeMeasType}
#define A_POLL_TEMP {"poll_on_temp_read", 0644, showPollOnRead, storePollOnRead}
#define A_POLL_PRESSURE {"poll_on_pressure_read", 0644, showPollOnRead, storePollOnRead}
#define A_TEMP_PARAM {"temp_param", 0444, showTempParam, NULL}
#define A_TIMESTAMP {"timestamp_type", 0644, showTimestampType, storeTimestampType}

static const struct vndbAttr vndb_tempSensorAttributes[] = {
    A_BOARD_TEMP, A_DATA_RATE, A_EXC_MAG, A_EXC_TYPE, A_MEAS_TYPE, A_POLL_TEMP, A_TEMP_PARAM, A_TIMESTAMP,
};
static const struct vndbAttr vndb_tempPressureSensorAttributes[] = {
    A_BOARD_TEMP, A_DATA_RATE, A_POLL_PRESSURE, A_TEMP_PARAM, A_TIMESTAMP,
};
static const struct vndbAttr vndb_femtoSensorAttributes[] = {
    A_EXC_MAG, A_POLL_TEMP, A_TEMP_PARAM, A_TIMESTAMP,
};
/* Comes on top of the plain femto table, not instead of it: vndb_femtoType gives that one the
   range 1 to 2 and this one 2 to 2. */
static const struct vndbAttr vndb_femtoSensorAttributes_v2[] = {
    {"temp_param_uncaled", 0444, showTempParamUncaled, NULL},
    {"spare_status_uint32_1", 0444, showSpare32a, NULL},
    {"spare_status_uint32_2", 0444, showSpare32b, NULL},
    {"spare_status_uint16_1", 0444, showSpare16a, NULL},
    {"spare_status_uint16_2", 0444, showSpare16b, NULL},
    {"spare_status_uint8_1", 0444, showSpare8a, NULL},
    {"spare_status_uint8_2", 0444, showSpare8b, NULL},
};
static const struct vndbAttr vndb_pressureSensorAttributes[] = {
    A_BOARD_TEMP, A_DATA_RATE, A_EXC_TYPE, A_MEAS_TYPE, A_POLL_PRESSURE, A_TEMP_PARAM, A_TIMESTAMP,
};

static void rate10(struct vndbBoard *b)
{
    b->u.sensor.dataRate = 10;
}

/* rows must be a real array, not a pointer, for its size to be counted. lo and hi bound the
   interface versions that use the table. */
#define TABLE(rows, lo, hi) {rows, VNDB_ARRAY_SIZE(rows), lo, hi}

const struct vndbTypeDesc vndb_tempSensorType = {
    VNDB_BOARD_TEMP_SENSOR, 1, 1, 25, S_DATA,
    {TABLE(TSDBTransInfo, 1, 1)},
    {TABLE(vndb_tempSensorAttributes, 1, 1)},
    rate10, NULL,
};
const struct vndbTypeDesc vndb_tempPressureType = {
    VNDB_BOARD_TEMP_PRESSURE, 1, 1, 25, S_DATA,
    {TABLE(TPSDBTransInfo, 1, 1)},
    {TABLE(vndb_tempPressureSensorAttributes, 1, 1)},
    NULL, NULL,
};
/* Both versions keep the S_DATA and S_CONF indexes in their own transaction tables, so
   showMeasurement and the store functions work without knowing the version. */
const struct vndbTypeDesc vndb_femtoType = {
    VNDB_BOARD_FEMTO, 1, 2, 25, S_DATA,
    {TABLE(FSDBV1TransInfo, 1, 1), TABLE(FSDBV2TransInfo, 2, 2)},
    {TABLE(vndb_femtoSensorAttributes, 1, 2), TABLE(vndb_femtoSensorAttributes_v2, 2, 2)},
    NULL, NULL,
};
const struct vndbTypeDesc vndb_pressureType = {
    VNDB_BOARD_PRESSURE, 1, 1, 25, S_DATA,
    {TABLE(PSDBTransInfo, 1, 1)},
    {TABLE(vndb_pressureSensorAttributes, 1, 1)},
    rate10, NULL,
};
