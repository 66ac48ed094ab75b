/* Daughter-board SPI bus frames: building, validating and converting every
 * message of the catalogue, in both directions. Pure functions on caller
 * buffers; safe in interrupt context. */
#ifndef VNDB_MSG_H
#define VNDB_MSG_H

#include "vndbTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sent high byte first like the other fields, so a frame starts with the bytes CA FE AC E5. */
#define VNDB_MSG_PREAMBLE 0xCAFEACE5u
#define VNDB_MSG_VERSION 1
/* Framing around the payload: preamble 4, length 2, version 1, type 2 and CRC 2 bytes. It is also
   the length of a frame without payload, which is why VNDB_MSG_MIN_LEN has the same value. */
#define VNDB_MSG_OVERHEAD 11
/* The 9 header bytes come first; the other 2 of the overhead are the CRC behind the payload. */
#define VNDB_MSG_PAYLOAD_OFFSET 9
#define VNDB_MSG_MIN_LEN 11
/* The largest payload plus the overhead, 60 + 11. Validation rejects longer frames. */
#define VNDB_MSG_MAX_LEN 71
#define VNDB_MSG_MAX_PAYLOAD 60

/* Zero is success and failures are negative, without gaps, because the text table is indexed by
   the negated code. A new code goes at the end and needs a text in the same position. */
enum {
    VNDB_MSG_OK = 0,
    VNDB_MSG_ERR_SIZE = -1,
    VNDB_MSG_ERR_CRC = -2,
    VNDB_MSG_ERR_PREAMBLE = -3,
    VNDB_MSG_ERR_LENGTH = -4,
    VNDB_MSG_ERR_VERSION = -5,
    VNDB_MSG_ERR_ID = -6,
    VNDB_MSG_ERR_NULL = -7,
    VNDB_MSG_ERR_DATA = -8
};

/* Board types as numbered by the identification reply. */
enum {
    /* The values run from 0 without gaps, as vndbMsg_decodeBoardType uses them as an index into
       its name table. */
    VNDB_BOARD_BOOTLOADER = 0,
    VNDB_BOARD_TEMP_SENSOR = 1,
    VNDB_BOARD_HEATER = 2,
    VNDB_BOARD_LEVEL_METER = 3,
    VNDB_BOARD_AUX = 4,
    VNDB_BOARD_DIGITAL_IO = 5,
    VNDB_BOARD_TEMP_PRESSURE = 6,
    VNDB_BOARD_MAGNET_PSU = 7,
    VNDB_BOARD_FEMTO = 8,
    VNDB_BOARD_PRESSURE = 9,
    VNDB_BOARD_HEATER_PLUS = 10,
    VNDB_BOARD_HEATER_S4 = 11
};

/* Message types (unique only together with the board type). */
enum {
    /* The replies to types 1 to 3 reuse the type of the command, so direction has to be known from
       context. */
    VNDB_MT_ID = 1,
    VNDB_MT_CAL = 2,
    VNDB_MT_BOARD_TEXT = 3,
    VNDB_MT_SPARE_INT32_1 = 4,
    VNDB_MT_SPARE_UINT32_1 = 5,
    /* Shared by the four sensor boards. The second femto layout uses it too and differs by frame
       length, 44 instead of 28. */
    VNDB_MT_SENSOR_DATA = 16,
    VNDB_MT_SENSOR_CONF = 17,
    VNDB_MT_LVL_DATA = 32,
    VNDB_MT_LVL_HELIUM_CONF = 33,
    VNDB_MT_LVL_N2_CONF = 34,
    VNDB_MT_LVL_RESET_TRIPS = 35,
    /* Heater and heater-plus both answer with this type; their replies are 32 and 40 bytes long,
       so using the wrong parser ends in a size error. */
    VNDB_MT_HTR_DATA = 48,
    /* One type with several layouts, chosen by the parser that the caller picks for the card's
       version. */
    VNDB_MT_AUX_DATA = 64,
    VNDB_MT_AUX_SM_MOVE_REL = 66,
    VNDB_MT_S4_DATA = 96
};

/* Total frame lengths. */
enum {
    /* Each length is the 11 bytes of overhead plus the sum of the field sizes, here 11 + 14. The
       parsers demand these exact values, so adding a field means changing the length, the layout
       string and the builder's buffer together. */
    VNDB_LEN_ID_REPLY = 25,
    VNDB_LEN_CAL_CMD = 20,
    VNDB_LEN_SENSOR_CONF = 18,
    VNDB_LEN_SENSOR_DATA = 28,
    VNDB_LEN_FEMTO_V2_DATA = 44,
    VNDB_LEN_HTR_DATA = 32,
    VNDB_LEN_HP_DATA = 40,
    VNDB_LEN_LVL_DATA = 24,
    VNDB_LEN_LVL_HELIUM_CONF = 23,
    VNDB_LEN_LVL_N2_CONF = 13,
    VNDB_LEN_AUX_V1_DATA = 17,
    VNDB_LEN_AUX_V2_DATA = 21,
    VNDB_LEN_AUX_V4_DATA = 25,
    /* The data and the configuration form of this reply are both 26 bytes long, so length cannot
       tell them apart; a bit in the second payload byte does. */
    VNDB_LEN_AUX_V5_DATA = 26,
    VNDB_LEN_SM_MOVE_REL_V1 = 16,
    VNDB_LEN_S4_DATA = 42
};

/* CRC-16/ARC (reflected 0x8005, initial 0, no final XOR). */
u16 vndbMsg_crc16(u16 crc, const u8 *buffer, size_t length);

/* Codes outside the enum, including positive ones, give a fixed text and never NULL. */
const char *vndbMsg_decodeMsgErrCode(int code);
const char *vndbMsg_decodeBoardType(u32 boardType);

/* Frame layer */
int vndbMsg_buildAnyMsg(u8 *dst, u16 dstLen, u16 type, const u8 *payload, u16 payloadLen);
/* Patches one word of a finished frame and renews its CRC. The frame must still be in wire order,
   so call it before any parse function has converted the frame. payloadOffset counts from the
   start of the payload. */
int vndbMsg_updatePayloadWordField(u8 *frame, u16 length, u16 value, u16 payloadOffset);
/* The payload builders return the buffer they were given, so a call can stand as an argument of a
   frame builder. They check neither pointer nor size; the caller supplies enough room. */
u8 *vndbMsg_buildWordPayload(u8 *buffer, u16 value);
u8 *vndbMsg_buildDwordPayload(u8 *buffer, u32 value);
/* Converts in place, so it must run once per payload; on a little-endian host a second call would
   swap the bytes back. */
void vndbMsg_extractWordPayload(u8 *buffer);
void vndbMsg_extractDwordPayload(u8 *buffer);
int vndbMsg_buildWordMsg(u8 *dst, u16 dstLen, u16 type, u16 value);
int vndbMsg_buildDwordMsg(u8 *dst, u16 dstLen, u16 type, u32 value);
/* The parse functions change the frame: header, CRC and payload end up in host order. A frame that
   has been parsed can therefore not be expected to pass a second parse, nor be sent again as it
   is. */
int vndbMsg_parseNullMsg(u8 *frame, u16 length, u16 type);
int vndbMsg_parseByteMsg(u8 *frame, u16 length, u16 type);
int vndbMsg_parseWordMsg(u8 *frame, u16 length, u16 type);
int vndbMsg_parseDwordMsg(u8 *frame, u16 length, u16 type);

/* Identification */
int vndbMsg_buildIDCmd(u8 *dst);
int vndbMsg_parseIDCmd(u8 *frame, u16 length);
/* Writes 14 bytes to the buffer. Interface version 1 is put on the wire as 0, and the extract
   function turns it back. */
u8 *vndbMsg_buildIDReplyPayload(u8 *buffer, u8 boardType, u8 fwMajor, u8 fwMinor, u8 interfaceVersion,
                                u8 boardRev, u32 boardSerial, u32 unitSerial, u8 slot);
int vndbMsg_buildIDReply(u8 *dst, u8 boardType, u8 fwMajor, u8 fwMinor, u8 interfaceVersion,
                         u8 boardRev, u32 boardSerial, u32 unitSerial, u8 slot);
/* The extract functions convert a bare payload with no checks at all; the parse functions validate
   a whole frame first. src and dst may be the same buffer but must not overlap in part. */
int vndbMsg_extractIDReplyPayload(const u8 *src, u8 *dst);
int vndbMsg_parseIDReply(u8 *frame, u16 length);

/* Calibration */
u8 *vndbMsg_buildCalCmdPayload(u8 *buffer, u32 time, u32 unitSerial, u8 slot);
int vndbMsg_buildCalCmd(u8 *dst, u32 time, u32 unitSerial, u8 slot);
int vndbMsg_extractCalCmdPayload(const u8 *src, u8 *dst);
int vndbMsg_parseCalCmd(u8 *frame, u16 length);
int vndbMsg_buildCalReply(u8 *dst);
int vndbMsg_parseCalReply(u8 *frame, u16 length);

/* Board text */
int vndbMsg_buildBoardTextCmd(u8 *dst, const u8 *text, u16 textLen);
/* Text length varies, so this parser checks no fixed length; the text is the frame length minus 11
   bytes and has no terminator added. */
int vndbMsg_parseBoardTextCmd(u8 *frame, u16 length);
int vndbMsg_buildBoardTextReply(u8 *dst);
int vndbMsg_parseBoardTextReply(u8 *frame, u16 length);

/* Sensor configuration (one layout for the four sensor boards) */
#define VNDB_SENSOR_CONF_DECL(Stem)                                                                  \
    u8 *vndbMsg_build##Stem##ConfCmdPayload(u8 *buffer, u8 measType, u8 excType, u32 excMagnitude,  \
                                            u8 dataRate);                                            \
    int vndbMsg_build##Stem##ConfCmd(u8 *dst, u8 measType, u8 excType, u32 excMagnitude, u8 dataRate); \
    int vndbMsg_extract##Stem##ConfCmdPayload(const u8 *src, u8 *dst);                               \
    int vndbMsg_parse##Stem##ConfCmd(u8 *frame, u16 length);
VNDB_SENSOR_CONF_DECL(TempSensor)
VNDB_SENSOR_CONF_DECL(TPS)
VNDB_SENSOR_CONF_DECL(Femto)
VNDB_SENSOR_CONF_DECL(Pressure)
int vndbMsg_buildPressureConfReply(u8 *dst);
int vndbMsg_parsePressureConfReply(u8 *frame, u16 length);

/* Sensor data reply (one layout for the four sensor boards); the temperature
 * sensor's payload builder keeps its short stem. */
#define VNDB_SENSOR_DATA_DECL(PayloadStem, Stem)                                                      \
    u8 *vndbMsg_build##PayloadStem##DataReplyPayload(u8 *buffer, u32 value, u16 ageMs, s16 boardTemp, \
                                                     u32 lastCalTime, u8 mode, u32 status);           \
    int vndbMsg_build##Stem##DataReply(u8 *dst, u32 value, u16 ageMs, s16 boardTemp, u32 lastCalTime, \
                                       u8 mode, u32 status);                                          \
    int vndbMsg_extract##Stem##DataReplyPayload(const u8 *src, u8 *dst);                              \
    int vndbMsg_parse##Stem##DataReply(u8 *frame, u16 length);                                        \
    int vndbMsg_update##Stem##DataReply(u8 *frame, u16 ageMs);
/* The first argument names only the payload builder, the second the remaining functions; they
   differ for the temperature sensor alone. */
VNDB_SENSOR_DATA_DECL(TS, TempSensor)
VNDB_SENSOR_DATA_DECL(TPS, TPS)
VNDB_SENSOR_DATA_DECL(Femto, Femto)
VNDB_SENSOR_DATA_DECL(Pressure, Pressure)

/* Femto data reply, second version */
struct vndbMsg_femtoV2 {
    /* Members stand in wire order, but the struct must not be copied onto the wire as a block: the
       compiler may pad it, and its fields are in host order. The builder writes them one by one
       into 33 bytes. */
    u32 value, uncalValue;
    u16 ageMs;
    u32 lastCalTime;
    u8 mode;
    u32 status, spare32_1, spare32_2;
    u16 spare16_1, spare16_2;
    u8 spare8_1, spare8_2;
};
u8 *vndbMsg_buildFemtoDDRPayload_v2(u8 *buffer, const struct vndbMsg_femtoV2 *fields);
int vndbMsg_buildFemtoDDR_v2(u8 *dst, const struct vndbMsg_femtoV2 *fields);
int vndbMsg_extractFemtoDDRPayload_v2(const u8 *src, u8 *dst);
int vndbMsg_parseFemtoDDR_v2(u8 *frame, u16 length);
/* Renews only the age field and the CRC, so a prepared reply can be sent later without rebuilding
   it. The frame must be in wire order. */
int vndbMsg_updateFemtoDDR_v2(u8 *frame, u16 ageMs);

/* Heater */
u8 *vndbMsg_buildHtrDataReplyPayload(u8 *buffer, u32 voltage, u32 outCurrent, s16 pwmTemp, s16 linAmpTemp,
                                     u32 lastCalTime, u8 mode, u32 status);
int vndbMsg_buildHtrDataReply(u8 *dst, u32 voltage, u32 outCurrent, s16 pwmTemp, s16 linAmpTemp,
                              u32 lastCalTime, u8 mode, u32 status);
int vndbMsg_extractHtrDataReplyPayload(const u8 *src, u8 *dst);
int vndbMsg_parseHtrDataReply(u8 *frame, u16 length);

/* Heater-plus */
struct vndbMsg_htrPlus {
    /* The members up to status match the heater reply in size and order, except that generalOutput
       takes the place of the second temperature. */
    u32 voltage, outCurrent;
    s16 pwmTemp;
    u16 generalOutput;
    u32 lastCalTime;
    u8 mode;
    u32 status;
    u16 diagStatus;
    u32 diagOutput;
    u16 spare16_1;
};
u8 *vndbMsg_buildHtrPlusDDRPayload(u8 *buffer, const struct vndbMsg_htrPlus *fields);
int vndbMsg_buildHtrPlusDDR(u8 *dst, const struct vndbMsg_htrPlus *fields);
int vndbMsg_extractHtrPlusDDRPayload(const u8 *src, u8 *dst);
int vndbMsg_parseHtrPlusDDR(u8 *frame, u16 length);

/* Level meter */
u8 *vndbMsg_buildLvlDataReplyPayload(u8 *buffer, u32 heliumResistance, u32 nitrogenCount, u8 mode,
                                     u32 status);
int vndbMsg_buildLvlDataReply(u8 *dst, u32 heliumResistance, u32 nitrogenCount, u8 mode, u32 status);
int vndbMsg_extractLvlDataReplyPayload(const u8 *src, u8 *dst);
int vndbMsg_parseLvlDataReply(u8 *frame, u16 length);
u8 *vndbMsg_buildLvlHeliumConfCmdPayload(u8 *buffer, u16 prePulseCurrent, u16 prePulseDuration,
                                         u16 excPulseDelay, u16 excPulseCurrent, u16 excPulseDuration,
                                         u16 measPeriod);
int vndbMsg_buildLvlHeliumConfCmd(u8 *dst, u16 prePulseCurrent, u16 prePulseDuration, u16 excPulseDelay,
                                  u16 excPulseCurrent, u16 excPulseDuration, u16 measPeriod);
int vndbMsg_extractLvlHeliumConfCmdPayload(const u8 *src, u8 *dst);
int vndbMsg_parseLvlHeliumConfCmd(u8 *frame, u16 length);
u8 *vndbMsg_buildLvlN2ConfCmdPayload(u8 *buffer, u16 countPeriod);
int vndbMsg_buildLvlNitrogenConfCmd(u8 *dst, u16 countPeriod);
int vndbMsg_extractLvlN2ConfCmdPayload(const u8 *src, u8 *dst);
int vndbMsg_parseLvlNitrogenConfCmd(u8 *frame, u16 length);
int vndbMsg_buildLvlResetTripsCmd(u8 *dst);
int vndbMsg_parseLvlResetTripsCmd(u8 *frame, u16 length);

/* Auxiliary card */
u8 *vndbMsg_buildAuxDataReplyPayload(u8 *buffer, u8 inputState, u8 mode, u32 status);
int vndbMsg_buildAuxDataReply(u8 *dst, u8 inputState, u8 mode, u32 status);
int vndbMsg_extractAuxDataReplyPayload(const u8 *src, u8 *dst);
int vndbMsg_parseAuxDataReply(u8 *frame, u16 length);
u8 *vndbMsg_buildAuxDataReplyV2Payload(u8 *buffer, u8 inputState, u8 mode, u16 currentPos, u16 targetPos,
                                       u32 status);
int vndbMsg_extractAuxDataReplyV2Payload(const u8 *src, u8 *dst);
int vndbMsg_parseAuxDataReplyV2(u8 *frame, u16 length);
u8 *vndbMsg_buildAuxDDRV4Payload(u8 *buffer, u8 inputState, u8 mode, s32 currentPos, u32 targetPos,
                                 u32 status);
int vndbMsg_extractAuxDDRV4Payload(const u8 *src, u8 *dst);
int vndbMsg_parseAuxDDRV4Reply(u8 *frame, u16 length);
u8 *vndbMsg_buildAuxDDRV5DataPayload(u8 *buffer, u8 inputState, u8 mode, s32 currentPos, u32 targetPos,
                                     u32 status, u8 outputState);
int vndbMsg_extractAuxDDRV5DataPayload(const u8 *src, u8 *dst);
int vndbMsg_parseAuxDDRV5DataReply(u8 *frame, u16 length);
struct vndbMsg_auxConfig {
    /* One bit is sent for each of the first three and five bits for syncMode, all packed into a
       single byte; higher bits are dropped without an error. */
    u8 dirnLogic, lowLsPolarity, highLsPolarity, syncMode;
    u8 valveGearing;
    u16 featureSelect, ctrlSpeed, selfSyncSpeed;
    u32 maxPosition;
};
u8 *vndbMsg_buildAuxDDRV5ConfigPayload(u8 *buffer, const struct vndbMsg_auxConfig *config);
int vndbMsg_extractAuxDDRV5ConfigPayload(const u8 *src, u8 *dst);
int vndbMsg_parseAuxDDRV5ConfigReply(u8 *frame, u16 length);
/* Accepts both forms of the version 5 reply: 0 means data, 1 means configuration, and a negative
   value is an error. Testing the result merely for non-zero would take a configuration reply for a
   failure. */
int vndbMsg_parseAuxDDRV5Reply(u8 *frame, u16 length);
/* steps is signed and travels as two's complement, so -1 is sent as FF FF FF FF. */
u8 *vndbMsg_buildSMMoveRelV1CmdPayload(u8 *buffer, s32 steps, u8 flag);
int vndbMsg_buildSMMoveRelV1Cmd(u8 *dst, s32 steps, u8 flag);
int vndbMsg_extractSMMoveRelativeV1CmdPayload(const u8 *src, u8 *dst);
int vndbMsg_parseSMMoveRelativeV1Cmd(u8 *frame, u16 length);

/* Four-channel switch-heater card */
struct vndbMsg_htrS4 {
    /* Held as two arrays here, but sent as voltage and current pairs, channel by channel. */
    u16 chVoltage[4], chCurrent[4];
    u16 highSideCurrent, generalOutput;
    u8 mode;
    u32 status;
    u16 spare16_1, spare16_2;
    u8 spare8_1, spare8_2;
};
u8 *vndbMsg_buildHtrS4DDRPayload(u8 *buffer, const struct vndbMsg_htrS4 *fields);
int vndbMsg_buildHtrS4DDR(u8 *dst, const struct vndbMsg_htrS4 *fields);
int vndbMsg_extractHtrS4DDRPayload(const u8 *src, u8 *dst);
int vndbMsg_parseHtrS4DDR(u8 *frame, u16 length);

/* Host-order field access in a converted payload (fields are unaligned). */
static inline u16 vndbMsg_hostU16(const u8 *p)
{
    u16 v;
    /* memcpy works at any address, whereas a cast to u16 pointer could fault or be undefined at an
       odd offset. The bytes are taken as they are, so the payload must have been converted before. */
    memcpy(&v, p, sizeof v);
    return v;
}
static inline u32 vndbMsg_hostU32(const u8 *p)
{
    u32 v;
    memcpy(&v, p, sizeof v);
    return v;
}

#ifdef __cplusplus
}
#endif

#endif
