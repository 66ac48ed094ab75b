/* Simulated daughter cards: see vndbSimCard.h. */
#include "vndbSimCard.h"

/* Plays a daughter card on the far end of an SPI transfer: init fills in an identity, and each
   exchange takes the sent bytes and fills the receive buffer. Sent frames are logged first, then
   the card answers with its ID, an acknowledgement or a data reply built from the fields a test
   has set. Replies other than raw ones can be damaged on the way out by counters and flags in the
   card. The frame log is searched by message type afterwards. */
void vndbSimCard_init(struct vndbSimCard *card, u8 boardType, u8 interfaceVersion)
{
    memset(card, 0, sizeof *card);
    card->boardType = boardType;
    card->interfaceVersion = interfaceVersion;
    card->replyVersion = interfaceVersion;
    card->fwMajor = 1;
    card->fwMinor = 0;
    card->boardRev = 3;
    card->boardSerial = 10000u + boardType;
}

static void record(struct vndbSimCard *card, const u8 *tx, u16 txLen)
{
    struct vndbSimFrame *f;
    /* Once the log is full, later frames are ignored, so lastFrame then shows the last one stored. */
    if (card->frameCount >= VNDB_SIM_MAX_FRAMES)
        return;
    f = &card->frames[card->frameCount++];
    /* The transfer may be longer than the frame: the length field tells. */
    f->length = txLen > VNDB_MSG_MAX_LEN ? VNDB_MSG_MAX_LEN : txLen;
    if (txLen >= 6) {
        /* The length is big-endian in bytes 4 and 5. A 40-byte transfer holding 0 and 11 there is
           stored as an 11-byte frame; a value out of range leaves the transfer length in place. */
        u16 framed = (u16)((tx[4] << 8) | tx[5]);
        if (framed >= VNDB_MSG_MIN_LEN && framed < f->length)
            f->length = framed;
    }
    memcpy(f->bytes, tx, f->length);
    /* Transfers too short to hold a type are logged as type 0. */
    f->type = txLen >= 9 ? (u16)((tx[7] << 8) | tx[8]) : 0;
}

/* Builds the card's data reply into `out`; returns its length. */
static u16 dataReply(struct vndbSimCard *card, u8 *out)
{
    u8 p[40];
    switch (card->boardType) {
    case VNDB_BOARD_TEMP_SENSOR:
    case VNDB_BOARD_TEMP_PRESSURE:
    case VNDB_BOARD_PRESSURE:
        vndbMsg_buildTempSensorDataReply(out, card->value, card->ageMs, card->boardTemp, card->lastCalTime, card->mode,
                                         card->status);
        return VNDB_LEN_SENSOR_DATA;
    case VNDB_BOARD_FEMTO:
        /* The layout follows replyVersion, while the ID reply announces interfaceVersion. Init
           makes them equal, and a test can set them apart to have a card answer in another format
           than it announced. */
        if (card->replyVersion >= 2) {
            vndbMsg_buildFemtoDDR_v2(out, &card->femto);
            return VNDB_LEN_FEMTO_V2_DATA;
        }
        vndbMsg_buildFemtoDataReply(out, card->value, card->ageMs, 0, card->lastCalTime, card->mode, card->status);
        return VNDB_LEN_SENSOR_DATA;
    case VNDB_BOARD_HEATER:
        vndbMsg_buildHtrDataReply(out, card->value, card->uncalValue, card->pwmTemp, card->linAmpTemp,
                                  card->lastCalTime, card->mode, card->status);
        return VNDB_LEN_HTR_DATA;
    case VNDB_BOARD_HEATER_PLUS:
        vndbMsg_buildHtrPlusDDR(out, &card->htrPlus);
        return VNDB_LEN_HP_DATA;
    case VNDB_BOARD_LEVEL_METER:
        vndbMsg_buildLvlDataReply(out, card->heliumResistance, card->nitrogenCount, card->mode, card->status);
        return VNDB_LEN_LVL_DATA;
    case VNDB_BOARD_HEATER_S4:
        vndbMsg_buildHtrS4DDR(out, &card->s4);
        return VNDB_LEN_S4_DATA;
    case VNDB_BOARD_AUX:
        switch (card->replyVersion) {
        case 1:
            vndbMsg_buildAuxDataReply(out, card->inputState, card->mode, card->status);
            return VNDB_LEN_AUX_V1_DATA;
        case 2:
        case 3:
            /* This format gets its positions as 16-bit values, so just the low 16 bits are sent;
               the next version passes them whole. */
            vndbMsg_buildAuxDataReplyV2Payload(p, card->inputState, card->mode, (u16)card->currentPos,
                                               (u16)card->targetPos, card->status);
            vndbMsg_buildAnyMsg(out, VNDB_LEN_AUX_V2_DATA, VNDB_MT_AUX_DATA, p, 10);
            return VNDB_LEN_AUX_V2_DATA;
        case 4:
            vndbMsg_buildAuxDDRV4Payload(p, card->inputState, card->mode, card->currentPos, card->targetPos,
                                         card->status);
            vndbMsg_buildAnyMsg(out, VNDB_LEN_AUX_V4_DATA, VNDB_MT_AUX_DATA, p, 14);
            return VNDB_LEN_AUX_V4_DATA;
        default:
            /* A pending configuration record takes the place of one data record, after which
               normal data resumes. */
            if (card->configRecords > 0) {
                --card->configRecords;
                vndbMsg_buildAuxDDRV5ConfigPayload(p, &card->auxConfig);
            } else {
                vndbMsg_buildAuxDDRV5DataPayload(p, card->inputState, card->mode, card->currentPos, card->targetPos,
                                                 card->status, card->outputState);
            }
            vndbMsg_buildAnyMsg(out, VNDB_LEN_AUX_V5_DATA, VNDB_MT_AUX_DATA, p, 15);
            return VNDB_LEN_AUX_V5_DATA;
        }
    default:
        /* An unknown board type sends nothing: the host reads all 0xFF and dataReplies does not
           move. */
        return 0;
    }
}

static void corrupt(struct vndbSimCard *card, u8 *out, u16 len, int isCommand)
{
    /* An empty reply uses up no fault, so the counters wait for a reply that can be damaged. */
    if (len < VNDB_MSG_MIN_LEN)
        return;
    /* badCrc counts replies down and comes first, so a pending wrongType is kept for later.
       refuseCommands stays in force and spares ID and data replies. */
    if (card->badCrc > 0 || (isCommand && card->refuseCommands)) {
        if (card->badCrc > 0)
            --card->badCrc;
        /* Changing the last byte breaks the checksum and leaves the rest of the message intact. */
        out[len - 1] ^= 0x5A;
    } else if (card->wrongType > 0) {
        u16 crc;
        --card->wrongType;
        /* Flips one bit of the type and then renews the checksum, so the reply passes the CRC test
           but has the wrong type: 82 becomes 18. */
        out[8] ^= 0x40;
        crc = vndbMsg_crc16(0, out, len - 2u);
        out[len - 2] = (u8)(crc >> 8);
        out[len - 1] = (u8)crc;
    }
}

static void rawReply(struct vndbSimCard *card, u8 *rx, u16 rxLen)
{
    /* A raw reply longer than the receive buffer is cut; a shorter one is followed by zeros. */
    u16 n = card->rawReplyLength < rxLen ? card->rawReplyLength : rxLen;
    memset(rx, 0, rxLen);
    memcpy(rx, card->rawReply, n);
    /* Wraps the raw bytes in a valid frame: the first seven bytes and the checksum are
       overwritten, while the type and payload between them stay as the test gave them. The length
       field is the whole transfer, so 300 bytes gives 1 and 0x2C. */
    if (card->rawShape && rxLen >= VNDB_MSG_MIN_LEN) {
        u16 crc;
        rx[0] = 0xCA;
        rx[1] = 0xFE;
        rx[2] = 0xAC;
        rx[3] = 0xE5;
        rx[4] = (u8)(rxLen >> 8);
        rx[5] = (u8)rxLen;
        rx[6] = 1;
        crc = vndbMsg_crc16(0, rx, rxLen - 2u);
        rx[rxLen - 2] = (u8)(crc >> 8);
        rx[rxLen - 1] = (u8)crc;
    }
}

void vndbSimCard_exchange(struct vndbSimCard *card, const u8 *tx, u16 txLen, u8 *rx, u16 rxLen)
{
    u8 out[80];
    u16 len = 0;
    ++card->exchanges;
    memset(out, 0xFF, sizeof out);
    /* Logged before the card decides whether to answer, so a silent card still shows what it was
       sent. */
    if (txLen)
        record(card, tx, txLen);
    if (card->silent) {
        /* Looks to the driver just like an empty slot. */
        memset(rx, 0xFF, rxLen);
        return;
    }
    /* ID requests still get a normal answer in raw mode, so the card can be identified before its
       raw data is read. */
    if (card->rawReply && !(txLen >= 9 && tx[7] == 0 && tx[8] == VNDB_MT_ID)) {
        rawReply(card, rx, rxLen);
        return;
    }
    /* A transfer long enough to hold a type is a request; a shorter one, or none at all, asks for
       data. */
    if (txLen >= 9) {
        u16 type = (u16)((tx[7] << 8) | tx[8]);
        if (type == VNDB_MT_ID) {
            vndbMsg_buildIDReply(out, card->boardType, card->fwMajor, card->fwMinor, card->interfaceVersion,
                                 card->boardRev, card->boardSerial, card->unitSerial, card->slot);
            len = VNDB_LEN_ID_REPLY;
        } else {
            if (card->boardType == VNDB_BOARD_AUX && type == 82)
                card->configRecords = 1; /* the configuration follows in the next data reply */
            /* A command is acknowledged by echoing its type without payload: 9 bytes up to the
               type and 2 of checksum make 11. */
            vndbMsg_buildAnyMsg(out, 11, type, NULL, 0);
            len = 11;
        }
        corrupt(card, out, len, type != VNDB_MT_ID);
    } else {
        len = dataReply(card, out);
        if (len)
            ++card->dataReplies;
        corrupt(card, out, len, 0);
    }
    memset(rx, 0xFF, rxLen);
    /* A receive buffer longer than the reply keeps 0xFF at its end; a shorter one gets the reply
       cut off, checksum included. */
    memcpy(rx, out, len < rxLen ? len : rxLen);
}

const struct vndbSimFrame *vndbSimCard_lastFrame(const struct vndbSimCard *card, u16 type)
{
    int i;
    /* Searches backwards to find the newest match. The result points into the card, so it is
       overwritten by new frames after vndbSimCard_clearFrames. */
    for (i = card->frameCount - 1; i >= 0; --i)
        if (card->frames[i].type == type)
            return &card->frames[i];
    return NULL;
}

int vndbSimCard_countFrames(const struct vndbSimCard *card, u16 type)
{
    int i, n = 0;
    for (i = 0; i < card->frameCount; ++i)
        n += card->frames[i].type == type;
    return n;
}

void vndbSimCard_clearFrames(struct vndbSimCard *card)
{
    /* The exchanges counter is left running, so it covers the card's life since init. */
    card->frameCount = 0;
    card->dataReplies = 0;
}
