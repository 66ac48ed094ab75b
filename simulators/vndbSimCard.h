/* Simulated daughter cards for the vndbDriver tests: each answers the
 * identification and its data reply with settable fields, acknowledges
 * commands with an empty reply, records every frame it receives and can
 * inject bad CRCs, silence, a wrong message type or configuration records. */
#ifndef VNDB_SIM_CARD_H
#define VNDB_SIM_CARD_H

#include "vndbMsg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VNDB_SIM_MAX_FRAMES 512

struct vndbSimFrame {
    u8 bytes[VNDB_MSG_MAX_LEN];
    u16 length;
    u16 type;
};

struct vndbSimCard {
    /* identification */
    u8 boardType, fwMajor, fwMinor, interfaceVersion, boardRev;
    u32 boardSerial, unitSerial;
    u8 slot;
    /* Which data reply the card sends: for the auxiliary card its version
     * (1 to 5), for the femto sensor 2 selects the second layout. */
    u8 replyVersion;

    /* data reply fields */
    u32 value, uncalValue; /* sensors; heater voltage in `value`, current in `uncalValue` */
    u16 ageMs;
    s16 boardTemp;
    u32 lastCalTime;
    u8 mode;
    u32 status;
    struct vndbMsg_femtoV2 femto;
    struct vndbMsg_htrPlus htrPlus;
    struct vndbMsg_htrS4 s4;
    s16 pwmTemp, linAmpTemp;
    u32 heliumResistance, nitrogenCount;
    u8 inputState, outputState;
    s32 currentPos;
    u32 targetPos;
    struct vndbMsg_auxConfig auxConfig;

    /* faults */
    int badCrc;          /* the next n replies carry a wrong CRC */
    int wrongType;       /* the next n replies carry another message type */
    int silent;          /* no answer at all while set */
    int configRecords;   /* the next n data replies are configuration records */
    int refuseCommands;  /* commands are answered with a bad CRC while set */
    /* When set, every reply but the identification is these bytes; with
     * rawShape the header and CRC are made valid for the expected length,
     * so that only type and payload stay arbitrary. */
    const u8 *rawReply;
    u16 rawReplyLength;
    int rawShape;

    /* record of what the card received */
    struct vndbSimFrame frames[VNDB_SIM_MAX_FRAMES];
    int frameCount;
    int dataReplies;
    int exchanges;
};

void vndbSimCard_init(struct vndbSimCard *card, u8 boardType, u8 interfaceVersion);
/* One exchange: tx is the command frame (txLen 0 for a data request); the
 * reply is clocked into rx. */
void vndbSimCard_exchange(struct vndbSimCard *card, const u8 *tx, u16 txLen, u8 *rx, u16 rxLen);
/* The last received frame of `type`, or NULL. */
const struct vndbSimFrame *vndbSimCard_lastFrame(const struct vndbSimCard *card, u16 type);
int vndbSimCard_countFrames(const struct vndbSimCard *card, u16 type);
void vndbSimCard_clearFrames(struct vndbSimCard *card);

#ifdef __cplusplus
}
#endif

#endif
