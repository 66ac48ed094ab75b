/* Daughter-board frame library. Every multi-byte field travels big-endian;
 * a validated frame is rewritten in place in host order. */
#include "vndbMsg.h"

/* Indexed by the negated error code, so the order has to follow the VNDB_MSG_ERR values: -2 picks
   entry 2, the CRC text. */
static const char *const s_errTexts[] = {
    "No error", "Size error", "CRC error", "Preamble invalid", "Bad length",
    "Unsupported message version", "Bad ID", "Null pointer supplied", "Invalid data",
};

/* Indexed by board type, so entry 11 must stay the four-channel heater card. A new type needs its
   name at the matching place. */
static const char *const s_boardNames[] = {
    "Bootloader", "Temperature Sensor", "Heater", "Level Meter", "Auxiliary Card", "Digital I/O Card",
    "TempPressure Sensor", "Magnet PSU", "Femto Sensor", "Pressure Sensor", "HeaterPlus", "HeaterS4",
};

const char *vndbMsg_decodeMsgErrCode(int code)
{
    /* Checked before the negation below, so the index stays within 0 to 8 and even the most
       negative int is turned away first. */
    if (code > 0 || code < VNDB_MSG_ERR_DATA)
        return "Error code not recognised";
    return s_errTexts[-code];
}

const char *vndbMsg_decodeBoardType(u32 boardType)
{
    /* The bound follows from the table size, so it moves along when a name is added. As the
       argument is unsigned, a negative number passed in arrives as a large one and is caught too. */
    if (boardType >= sizeof s_boardNames / sizeof s_boardNames[0])
        return "<unrecognised board type>";
    return s_boardNames[boardType];
}

/* ---- byte order helpers ---- */

static void putBe16(u8 *p, u16 v)
{
    /* Shifting instead of copying memory gives the same wire bytes on any host: 0x1234 becomes 12
       34. */
    p[0] = (u8)(v >> 8);
    p[1] = (u8)v;
}

static void putBe32(u8 *p, u32 v)
{
    p[0] = (u8)(v >> 24);
    p[1] = (u8)(v >> 16);
    p[2] = (u8)(v >> 8);
    p[3] = (u8)v;
}

static u16 getBe16(const u8 *p)
{
    /* The first byte is the high one: 0D 05 reads as 0x0D05. The bytes widen to int before the
       shift, so nothing is lost. */
    return (u16)((p[0] << 8) | p[1]);
}

static u32 getBe32(const u8 *p)
{
    /* The cast comes before the shift, because a byte of 0x80 or more would otherwise be shifted
       into the sign bit of an int. */
    return ((u32)p[0] << 24) | ((u32)p[1] << 16) | ((u32)p[2] << 8) | p[3];
}

static void putHost16(u8 *p, u16 v)
{
    /* Payload fields often sit at odd offsets, for instance behind the one-byte mode, so the value
       is copied bytewise and not stored through a u16 pointer. */
    memcpy(p, &v, sizeof v);
}

static void putHost32(u8 *p, u32 v)
{
    memcpy(p, &v, sizeof v);
}

/* Converts a payload laid out as the field sizes in `layout` ('1', '2', '4')
 * from wire to host order; src may equal dst. Byte fields are copied only
 * when the buffers differ. */
static int convertPayload(const u8 *src, u8 *dst, const char *layout)
{
    /* The string ends the walk, not a byte count, so its field sizes must add up to the payload
       length. "441", for example, covers 4 + 4 + 1 = 9 bytes. */
    for (; *layout; ++layout) {
        switch (*layout) {
        case '4':
            /* The field is read completely before it is written, which is what makes src equal to
               dst workable. With a partial overlap, a write could destroy source bytes not yet
               read. */
            putHost32(dst, getBe32(src));
            src += 4;
            dst += 4;
            break;
        case '2':
            putHost16(dst, getBe16(src));
            src += 2;
            dst += 2;
            break;
        /* Any character other than '4' and '2' counts as one byte, so a mistyped layout shifts the
           following fields instead of raising an error. */
        default:
            /* Both pointers advance by the same amounts, so if they start equal they stay equal
               and the copy can be skipped. */
            if (src != dst)
                *dst = *src;
            src += 1;
            dst += 1;
            break;
        }
    }
    /* There is no failure path; the return value lets the callers hand on the result directly. */
    return VNDB_MSG_OK;
}

/* ---- frame layer ---- */

int vndbMsg_buildAnyMsg(u8 *dst, u16 dstLen, u16 type, const u8 *payload, u16 payloadLen)
{
    u16 total;
    /* A NULL payload is accepted together with length 0, the form used by commands and replies
       that carry no data. */
    if (!dst || (!payload && payloadLen != 0))
        return VNDB_MSG_ERR_NULL;
    /* The sum is formed in u32 so that a large payloadLen cannot wrap around and pass the check.
       It also guarantees that the total below fits in u16. The limit is the caller's buffer, not
       VNDB_MSG_MAX_LEN. */
    if ((u32)payloadLen + VNDB_MSG_OVERHEAD > dstLen)
        return VNDB_MSG_ERR_SIZE;
    total = (u16)(payloadLen + VNDB_MSG_OVERHEAD);
    putBe32(dst, VNDB_MSG_PREAMBLE);
    /* The length field counts the whole frame, including preamble and CRC: a one-word payload
       gives 13. */
    putBe16(dst + 4, total);
    dst[6] = VNDB_MSG_VERSION;
    putBe16(dst + 7, type);
    if (payloadLen)
        memcpy(dst + VNDB_MSG_PAYLOAD_OFFSET, payload, payloadLen);
    /* Must come last, as the CRC covers each byte before it. In a 13-byte frame it is computed
       over bytes 0 to 10 and stored in 11 and 12. Bytes of dst behind the frame are left
       untouched. */
    putBe16(dst + total - 2, vndbMsg_crc16(0, dst, total - 2u));
    return VNDB_MSG_OK;
}

/* Validates a received frame and rewrites its header in host order. */
static int validate(u8 *frame, u16 length, u16 expectedType, u16 expectedLength)
{
    u16 crc;
    /* Tested before the pointer, so NULL with a length outside 11 to 71 reports a size error. The
       lower bound also keeps length - 2 and the header reads below within the frame. */
    if (length < VNDB_MSG_MIN_LEN || length > VNDB_MSG_MAX_LEN)
        return VNDB_MSG_ERR_SIZE;
    if (!frame)
        return VNDB_MSG_ERR_NULL;
    crc = getBe16(frame + length - 2);
    /* Written back before the comparison, so the trailer is in host order even when the CRC turns
       out wrong. The CRC covers only the bytes before it and is not disturbed. */
    putHost16(frame + length - 2, crc);
    /* Checked ahead of the header fields, so a damaged frame is reported as a CRC error; the later
       codes then point to an intact frame of the wrong kind. */
    if (vndbMsg_crc16(0, frame, length - 2u) != crc)
        return VNDB_MSG_ERR_CRC;
    if (getBe32(frame) != VNDB_MSG_PREAMBLE)
        return VNDB_MSG_ERR_PREAMBLE;
    /* The sender's own length must agree with the number of bytes received. */
    if (getBe16(frame + 4) != length)
        return VNDB_MSG_ERR_LENGTH;
    if (frame[6] != VNDB_MSG_VERSION)
        return VNDB_MSG_ERR_VERSION;
    /* Conversion starts only after CRC, preamble, length and version have been accepted. Up to
       here the header is still in wire order; it must not be rewritten sooner, since the CRC is
       computed over the wire bytes. */
    putHost32(frame, VNDB_MSG_PREAMBLE);
    putHost16(frame + 4, length);
    putHost16(frame + 7, getBe16(frame + 7));
    /* The type is already in host order at this point, so a caller that gets VNDB_MSG_ERR_ID can
       read it from offset 7 with vndbMsg_hostU16, but cannot validate the same frame again on a
       little-endian host. */
    if (vndbMsg_hostU16(frame + 7) != expectedType)
        return VNDB_MSG_ERR_ID;
    /* An expected length of 0 means that any length within the general limits will do, as needed
       for board text. */
    if (expectedLength != 0 && expectedLength != length)
        return VNDB_MSG_ERR_SIZE;
    return VNDB_MSG_OK;
}

/* Validates, then converts the payload in place. */
static int parseLayout(u8 *frame, u16 length, u16 type, u16 expectedLength, const char *layout)
{
    /* On an error the payload has not been converted, so it must not be read as host-order data. */
    int rc = validate(frame, length, type, expectedLength);
    if (rc)
        return rc;
    return convertPayload(frame + VNDB_MSG_PAYLOAD_OFFSET, frame + VNDB_MSG_PAYLOAD_OFFSET, layout);
}

int vndbMsg_updatePayloadWordField(u8 *frame, u16 length, u16 value, u16 payloadOffset)
{
    if (!frame)
        return VNDB_MSG_ERR_NULL;
    /* The length test comes first, because length - 11 would wrap to a huge unsigned number for a
       shorter frame. For a 28-byte frame the payload is 17 bytes, so the largest permitted offset
       is 15. */
    if (length < VNDB_MSG_MIN_LEN || (u32)payloadOffset + 2 > (u32)length - VNDB_MSG_OVERHEAD)
        return VNDB_MSG_ERR_SIZE;
    putBe16(frame + VNDB_MSG_PAYLOAD_OFFSET + payloadOffset, value);
    /* The old CRC no longer fits once the word has changed, and the receiver would reject the
       frame. It is recomputed over the whole frame, so the rest must be unchanged wire bytes. */
    putBe16(frame + length - 2, vndbMsg_crc16(0, frame, length - 2u));
    return VNDB_MSG_OK;
}

u8 *vndbMsg_buildWordPayload(u8 *buffer, u16 value)
{
    putBe16(buffer, value);
    return buffer;
}

u8 *vndbMsg_buildDwordPayload(u8 *buffer, u32 value)
{
    putBe32(buffer, value);
    return buffer;
}

void vndbMsg_extractWordPayload(u8 *buffer)
{
    /* Same buffer on both sides, so the wire bytes are gone afterwards. */
    convertPayload(buffer, buffer, "2");
}

void vndbMsg_extractDwordPayload(u8 *buffer)
{
    convertPayload(buffer, buffer, "4");
}

int vndbMsg_buildWordMsg(u8 *dst, u16 dstLen, u16 type, u16 value)
{
    u8 p[2];
    /* The payload lives in a local array and is copied into dst, so nothing refers to it after the
       return. dstLen must be at least 13. */
    return vndbMsg_buildAnyMsg(dst, dstLen, type, vndbMsg_buildWordPayload(p, value), sizeof p);
}

int vndbMsg_buildDwordMsg(u8 *dst, u16 dstLen, u16 type, u32 value)
{
    u8 p[4];
    /* As with the word message, but dst needs 15 bytes; a smaller dstLen gives VNDB_MSG_ERR_SIZE
       with nothing written. */
    return vndbMsg_buildAnyMsg(dst, dstLen, type, vndbMsg_buildDwordPayload(p, value), sizeof p);
}

int vndbMsg_parseNullMsg(u8 *frame, u16 length, u16 type)
{
    /* 11 is the bare overhead, so a frame of the right type that carries any payload is refused. */
    return validate(frame, length, type, 11);
}

int vndbMsg_parseByteMsg(u8 *frame, u16 length, u16 type)
{
    /* Validation alone is enough, since the one payload byte at offset 9 needs no conversion. */
    return validate(frame, length, type, 12);
}

int vndbMsg_parseWordMsg(u8 *frame, u16 length, u16 type)
{
    /* 13 and "2" describe the same thing twice, the frame length and the one word in it;
       afterwards the value can be read at offset 9 with vndbMsg_hostU16. */
    return parseLayout(frame, length, type, 13, "2");
}

int vndbMsg_parseDwordMsg(u8 *frame, u16 length, u16 type)
{
    return parseLayout(frame, length, type, 15, "4");
}

/* ---- identification ---- */

#define ID_LAYOUT "11111441"

int vndbMsg_buildIDCmd(u8 *dst)
{
    /* 11 is both the room in dst and the exact frame length, because no payload follows. */
    return vndbMsg_buildAnyMsg(dst, 11, VNDB_MT_ID, NULL, 0);
}

int vndbMsg_parseIDCmd(u8 *frame, u16 length)
{
    return vndbMsg_parseNullMsg(frame, length, VNDB_MT_ID);
}

u8 *vndbMsg_buildIDReplyPayload(u8 *b, u8 boardType, u8 fwMajor, u8 fwMinor, u8 interfaceVersion,
                                u8 boardRev, u32 boardSerial, u32 unitSerial, u8 slot)
{
    b[0] = boardType;
    b[1] = fwMajor;
    b[2] = fwMinor;
    /* The other half of this mapping is in vndbMsg_extractIDReplyPayload: 1 goes out as 0 and
       comes back as 1, while 2 stays 2. */
    b[3] = interfaceVersion == 1 ? 0 : interfaceVersion; /* the first version went out as 0 */
    b[4] = boardRev;
    putBe32(b + 5, boardSerial);
    putBe32(b + 9, unitSerial);
    b[13] = slot;
    return b;
}

int vndbMsg_buildIDReply(u8 *dst, u8 boardType, u8 fwMajor, u8 fwMinor, u8 interfaceVersion, u8 boardRev,
                         u32 boardSerial, u32 unitSerial, u8 slot)
{
    /* 5 single bytes, two dwords and the slot make 14, the sum of ID_LAYOUT; with the overhead
       this is the 25 of VNDB_LEN_ID_REPLY. */
    u8 p[14];
    vndbMsg_buildIDReplyPayload(p, boardType, fwMajor, fwMinor, interfaceVersion, boardRev, boardSerial,
                                unitSerial, slot);
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_ID_REPLY, VNDB_MT_ID, p, sizeof p);
}

int vndbMsg_extractIDReplyPayload(const u8 *src, u8 *dst)
{
    /* The version byte is fetched first and written after the conversion, because convertPayload
       would otherwise leave a plain copy of it in dst. */
    u8 version = src[3];
    convertPayload(src, dst, ID_LAYOUT);
    /* Callers thus see 1 for the first interface version and never 0, so version comparisons need
       no special case. */
    dst[3] = version == 0 ? 1 : version;
    return VNDB_MSG_OK;
}

int vndbMsg_parseIDReply(u8 *frame, u16 length)
{
    /* parseLayout is not used here, because the version byte needs its own treatment after
       validation. */
    int rc = validate(frame, length, VNDB_MT_ID, VNDB_LEN_ID_REPLY);
    if (rc)
        return rc;
    /* Source and destination are the same payload, which starts at offset 9. */
    return vndbMsg_extractIDReplyPayload(frame + 9, frame + 9);
}

/* ---- calibration ---- */

u8 *vndbMsg_buildCalCmdPayload(u8 *b, u32 time, u32 unitSerial, u8 slot)
{
    putBe32(b, time);
    putBe32(b + 4, unitSerial);
    b[8] = slot;
    return b;
}

int vndbMsg_buildCalCmd(u8 *dst, u32 time, u32 unitSerial, u8 slot)
{
    /* Time, serial number and slot: 4 + 4 + 1 bytes, so the frame is 20 long. */
    u8 p[9];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_CAL_CMD, VNDB_MT_CAL, vndbMsg_buildCalCmdPayload(p, time, unitSerial, slot),
                               sizeof p);
}

int vndbMsg_extractCalCmdPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, "441");
}

int vndbMsg_parseCalCmd(u8 *frame, u16 length)
{
    /* Leaves the time at payload offset 0, the unit serial at 4 and the slot at 8, the first two
       in host order. */
    return parseLayout(frame, length, VNDB_MT_CAL, VNDB_LEN_CAL_CMD, "441");
}

int vndbMsg_buildCalReply(u8 *dst)
{
    /* The reply is an empty frame with the type of the command; its arrival is the whole message. */
    return vndbMsg_buildAnyMsg(dst, 11, VNDB_MT_CAL, NULL, 0);
}

int vndbMsg_parseCalReply(u8 *frame, u16 length)
{
    return vndbMsg_parseNullMsg(frame, length, VNDB_MT_CAL);
}

/* ---- board text ---- */

int vndbMsg_buildBoardTextCmd(u8 *dst, const u8 *text, u16 textLen)
{
    /* dst must have room for 71 bytes whatever the text length, since that is the size assumed
       here. Up to 60 bytes of text fit; 61 would make 72 and return VNDB_MSG_ERR_SIZE. */
    return vndbMsg_buildAnyMsg(dst, VNDB_MSG_MAX_LEN, VNDB_MT_BOARD_TEXT, text, textLen);
}

int vndbMsg_parseBoardTextCmd(u8 *frame, u16 length)
{
    /* With an expected length of 0 the text may have 0 to 60 bytes. They are single bytes, so no
       conversion follows. */
    return validate(frame, length, VNDB_MT_BOARD_TEXT, 0);
}

int vndbMsg_buildBoardTextReply(u8 *dst)
{
    return vndbMsg_buildAnyMsg(dst, 11, VNDB_MT_BOARD_TEXT, NULL, 0);
}

int vndbMsg_parseBoardTextReply(u8 *frame, u16 length)
{
    return vndbMsg_parseNullMsg(frame, length, VNDB_MT_BOARD_TEXT);
}

/* ---- sensor configuration and data ---- */

#define SENSOR_CONF_LAYOUT "1141"
/* Value, age, board temperature, calibration time, mode and status: 17 bytes in all. The age lies
   at offset 4, which the update function below depends on. */
#define SENSOR_DATA_LAYOUT "422414"

/* Generates one set of functions per board from a single layout, so the four boards cannot drift
   apart. The payload is 1 + 1 + 4 + 1 = 7 bytes, which puts the magnitude at the unaligned offset
   2 and makes the frame 18 bytes long. */
#define VNDB_SENSOR_CONF_DEF(Stem)                                                                    \
    u8 *vndbMsg_build##Stem##ConfCmdPayload(u8 *b, u8 measType, u8 excType, u32 excMagnitude,         \
                                            u8 dataRate)                                              \
    {                                                                                                 \
        b[0] = measType;                                                                              \
        b[1] = excType;                                                                               \
        putBe32(b + 2, excMagnitude);                                                                 \
        b[6] = dataRate;                                                                              \
        return b;                                                                                     \
    }                                                                                                 \
    int vndbMsg_build##Stem##ConfCmd(u8 *dst, u8 measType, u8 excType, u32 excMagnitude, u8 dataRate) \
    {                                                                                                 \
        u8 p[7];                                                                                      \
        return vndbMsg_buildAnyMsg(dst, VNDB_LEN_SENSOR_CONF, VNDB_MT_SENSOR_CONF,                    \
                                   vndbMsg_build##Stem##ConfCmdPayload(p, measType, excType,          \
                                                                       excMagnitude, dataRate),       \
                                   sizeof p);                                                         \
    }                                                                                                 \
    int vndbMsg_extract##Stem##ConfCmdPayload(const u8 *src, u8 *dst)                                 \
    {                                                                                                 \
        return convertPayload(src, dst, SENSOR_CONF_LAYOUT);                                          \
    }                                                                                                 \
    int vndbMsg_parse##Stem##ConfCmd(u8 *frame, u16 length)                                           \
    {                                                                                                 \
        return parseLayout(frame, length, VNDB_MT_SENSOR_CONF, VNDB_LEN_SENSOR_CONF,                  \
                           SENSOR_CONF_LAYOUT);                                                       \
    }
VNDB_SENSOR_CONF_DEF(TempSensor)
VNDB_SENSOR_CONF_DEF(TPS)
VNDB_SENSOR_CONF_DEF(Femto)
VNDB_SENSOR_CONF_DEF(Pressure)

int vndbMsg_buildPressureConfReply(u8 *dst)
{
    /* Pressure boards have an empty configuration reply of their own, sent under the type of the
       command; 11 bytes is the whole frame. */
    return vndbMsg_buildAnyMsg(dst, 11, VNDB_MT_SENSOR_CONF, NULL, 0);
}

int vndbMsg_parsePressureConfReply(u8 *frame, u16 length)
{
    return vndbMsg_parseNullMsg(frame, length, VNDB_MT_SENSOR_CONF);
}

/* As above for the data reply of 28 bytes. The temperature is cast to u16 for sending and keeps
   its bit pattern, so -10 goes out as FF F6. The update function replaces the age at payload
   offset 4 and renews the CRC, and so needs a frame still in wire order. */
#define VNDB_SENSOR_DATA_DEF(PayloadStem, Stem)                                                       \
    u8 *vndbMsg_build##PayloadStem##DataReplyPayload(u8 *b, u32 value, u16 ageMs, s16 boardTemp,      \
                                                     u32 lastCalTime, u8 mode, u32 status)            \
    {                                                                                                 \
        putBe32(b, value);                                                                            \
        putBe16(b + 4, ageMs);                                                                        \
        putBe16(b + 6, (u16)boardTemp);                                                               \
        putBe32(b + 8, lastCalTime);                                                                  \
        b[12] = mode;                                                                                 \
        putBe32(b + 13, status);                                                                      \
        return b;                                                                                     \
    }                                                                                                 \
    int vndbMsg_build##Stem##DataReply(u8 *dst, u32 value, u16 ageMs, s16 boardTemp, u32 lastCalTime, \
                                       u8 mode, u32 status)                                           \
    {                                                                                                 \
        u8 p[17];                                                                                     \
        return vndbMsg_buildAnyMsg(dst, VNDB_LEN_SENSOR_DATA, VNDB_MT_SENSOR_DATA,                    \
                                   vndbMsg_build##PayloadStem##DataReplyPayload(                      \
                                       p, value, ageMs, boardTemp, lastCalTime, mode, status),        \
                                   sizeof p);                                                         \
    }                                                                                                 \
    int vndbMsg_extract##Stem##DataReplyPayload(const u8 *src, u8 *dst)                               \
    {                                                                                                 \
        return convertPayload(src, dst, SENSOR_DATA_LAYOUT);                                          \
    }                                                                                                 \
    int vndbMsg_parse##Stem##DataReply(u8 *frame, u16 length)                                         \
    {                                                                                                 \
        return parseLayout(frame, length, VNDB_MT_SENSOR_DATA, VNDB_LEN_SENSOR_DATA,                  \
                           SENSOR_DATA_LAYOUT);                                                       \
    }                                                                                                 \
    int vndbMsg_update##Stem##DataReply(u8 *frame, u16 ageMs)                                         \
    {                                                                                                 \
        return vndbMsg_updatePayloadWordField(frame, VNDB_LEN_SENSOR_DATA, ageMs, 4);                 \
    }
VNDB_SENSOR_DATA_DEF(TS, TempSensor)
VNDB_SENSOR_DATA_DEF(TPS, TPS)
VNDB_SENSOR_DATA_DEF(Femto, Femto)
VNDB_SENSOR_DATA_DEF(Pressure, Pressure)

/* ---- femto, second version ---- */

#define FEMTO_V2_LAYOUT "442414442211"

u8 *vndbMsg_buildFemtoDDRPayload_v2(u8 *b, const struct vndbMsg_femtoV2 *f)
{
    /* The offsets are the running sum of FEMTO_V2_LAYOUT. The uncalibrated value at 4 moves the
       age to offset 8, and there is no board temperature as in the first version. */
    putBe32(b, f->value);
    putBe32(b + 4, f->uncalValue);
    putBe16(b + 8, f->ageMs);
    putBe32(b + 10, f->lastCalTime);
    b[14] = f->mode;
    putBe32(b + 15, f->status);
    putBe32(b + 19, f->spare32_1);
    putBe32(b + 23, f->spare32_2);
    putBe16(b + 27, f->spare16_1);
    putBe16(b + 29, f->spare16_2);
    b[31] = f->spare8_1;
    b[32] = f->spare8_2;
    return b;
}

int vndbMsg_buildFemtoDDR_v2(u8 *dst, const struct vndbMsg_femtoV2 *f)
{
    /* The sum of the layout, 33, plus 11 gives VNDB_LEN_FEMTO_V2_DATA. */
    u8 p[33];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_FEMTO_V2_DATA, VNDB_MT_SENSOR_DATA,
                               vndbMsg_buildFemtoDDRPayload_v2(p, f), sizeof p);
}

int vndbMsg_extractFemtoDDRPayload_v2(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, FEMTO_V2_LAYOUT);
}

int vndbMsg_parseFemtoDDR_v2(u8 *frame, u16 length)
{
    /* Same message type as the first version, so only the length of 44 keeps a 28-byte reply from
       being read with this layout. */
    return parseLayout(frame, length, VNDB_MT_SENSOR_DATA, VNDB_LEN_FEMTO_V2_DATA, FEMTO_V2_LAYOUT);
}

int vndbMsg_updateFemtoDDR_v2(u8 *frame, u16 ageMs)
{
    /* Offset 8, not 4 as in the first version, where the age follows directly after a single
       value. */
    return vndbMsg_updatePayloadWordField(frame, VNDB_LEN_FEMTO_V2_DATA, ageMs, 8);
}

/* ---- heater and heater-plus ---- */

#define HTR_LAYOUT "4422414"
/* Begins with the seven fields of HTR_LAYOUT and adds a word, a dword and a word for 29 bytes in
   all. Signed and unsigned words look the same here; the reader chooses the cast. */
#define HP_LAYOUT "4422414242"

u8 *vndbMsg_buildHtrDataReplyPayload(u8 *b, u32 voltage, u32 outCurrent, s16 pwmTemp, s16 linAmpTemp,
                                     u32 lastCalTime, u8 mode, u32 status)
{
    putBe32(b, voltage);
    putBe32(b + 4, outCurrent);
    /* The cast changes the type but not the bits; the receiver restores the sign by casting back
       to s16. */
    putBe16(b + 8, (u16)pwmTemp);
    putBe16(b + 10, (u16)linAmpTemp);
    putBe32(b + 12, lastCalTime);
    b[16] = mode;
    /* The one-byte mode at 16 pushes the status to the odd offset 17. */
    putBe32(b + 17, status);
    return b;
}

int vndbMsg_buildHtrDataReply(u8 *dst, u32 voltage, u32 outCurrent, s16 pwmTemp, s16 linAmpTemp,
                              u32 lastCalTime, u8 mode, u32 status)
{
    u8 p[21];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_HTR_DATA, VNDB_MT_HTR_DATA,
                               vndbMsg_buildHtrDataReplyPayload(p, voltage, outCurrent, pwmTemp, linAmpTemp,
                                                                lastCalTime, mode, status),
                               sizeof p);
}

int vndbMsg_extractHtrDataReplyPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, HTR_LAYOUT);
}

int vndbMsg_parseHtrDataReply(u8 *frame, u16 length)
{
    /* Demands exactly 32 bytes, so a heater-plus reply, which has the same type, fails with
       VNDB_MSG_ERR_SIZE. */
    return parseLayout(frame, length, VNDB_MT_HTR_DATA, VNDB_LEN_HTR_DATA, HTR_LAYOUT);
}

u8 *vndbMsg_buildHtrPlusDDRPayload(u8 *b, const struct vndbMsg_htrPlus *f)
{
    putBe32(b, f->voltage);
    putBe32(b + 4, f->outCurrent);
    putBe16(b + 8, (u16)f->pwmTemp);
    putBe16(b + 10, f->generalOutput);
    putBe32(b + 12, f->lastCalTime);
    b[16] = f->mode;
    putBe32(b + 17, f->status);
    /* From here on the fields go beyond the heater reply: diagnostic status at 21, its output at
       23 and the spare word at 27, ending at byte 29. */
    putBe16(b + 21, f->diagStatus);
    putBe32(b + 23, f->diagOutput);
    putBe16(b + 27, f->spare16_1);
    return b;
}

int vndbMsg_buildHtrPlusDDR(u8 *dst, const struct vndbMsg_htrPlus *f)
{
    u8 p[29];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_HP_DATA, VNDB_MT_HTR_DATA, vndbMsg_buildHtrPlusDDRPayload(p, f),
                               sizeof p);
}

int vndbMsg_extractHtrPlusDDRPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, HP_LAYOUT);
}

int vndbMsg_parseHtrPlusDDR(u8 *frame, u16 length)
{
    /* The type is that of the heater; the length of 40 is what sets this reply apart. */
    return parseLayout(frame, length, VNDB_MT_HTR_DATA, VNDB_LEN_HP_DATA, HP_LAYOUT);
}

/* ---- level meter ---- */

#define LVL_LAYOUT "4414"
/* Six words, 12 bytes. They have equal sizes, so the layout cannot reveal a swapped order; only
   the builder's offsets define it. */
#define LVL_HELIUM_LAYOUT "222222"

u8 *vndbMsg_buildLvlDataReplyPayload(u8 *b, u32 heliumResistance, u32 nitrogenCount, u8 mode, u32 status)
{
    putBe32(b, heliumResistance);
    putBe32(b + 4, nitrogenCount);
    b[8] = mode;
    /* Offset 9 because the mode takes the single byte at 8, which gives 13 payload bytes and a
       frame of 24. */
    putBe32(b + 9, status);
    return b;
}

int vndbMsg_buildLvlDataReply(u8 *dst, u32 heliumResistance, u32 nitrogenCount, u8 mode, u32 status)
{
    u8 p[13];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_LVL_DATA, VNDB_MT_LVL_DATA,
                               vndbMsg_buildLvlDataReplyPayload(p, heliumResistance, nitrogenCount, mode, status),
                               sizeof p);
}

int vndbMsg_extractLvlDataReplyPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, LVL_LAYOUT);
}

int vndbMsg_parseLvlDataReply(u8 *frame, u16 length)
{
    return parseLayout(frame, length, VNDB_MT_LVL_DATA, VNDB_LEN_LVL_DATA, LVL_LAYOUT);
}

u8 *vndbMsg_buildLvlHeliumConfCmdPayload(u8 *b, u16 prePulseCurrent, u16 prePulseDuration, u16 excPulseDelay,
                                         u16 excPulseCurrent, u16 excPulseDuration, u16 measPeriod)
{
    /* The order is part of the protocol: both pre-pulse values, then delay, current and duration
       of the excitation pulse, then the period. Each takes two bytes, the last one at offset 10. */
    putBe16(b, prePulseCurrent);
    putBe16(b + 2, prePulseDuration);
    putBe16(b + 4, excPulseDelay);
    putBe16(b + 6, excPulseCurrent);
    putBe16(b + 8, excPulseDuration);
    putBe16(b + 10, measPeriod);
    return b;
}

int vndbMsg_buildLvlHeliumConfCmd(u8 *dst, u16 prePulseCurrent, u16 prePulseDuration, u16 excPulseDelay,
                                  u16 excPulseCurrent, u16 excPulseDuration, u16 measPeriod)
{
    u8 p[12];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_LVL_HELIUM_CONF, VNDB_MT_LVL_HELIUM_CONF,
                               vndbMsg_buildLvlHeliumConfCmdPayload(p, prePulseCurrent, prePulseDuration,
                                                                    excPulseDelay, excPulseCurrent,
                                                                    excPulseDuration, measPeriod),
                               sizeof p);
}

int vndbMsg_extractLvlHeliumConfCmdPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, LVL_HELIUM_LAYOUT);
}

int vndbMsg_parseLvlHeliumConfCmd(u8 *frame, u16 length)
{
    return parseLayout(frame, length, VNDB_MT_LVL_HELIUM_CONF, VNDB_LEN_LVL_HELIUM_CONF, LVL_HELIUM_LAYOUT);
}

u8 *vndbMsg_buildLvlN2ConfCmdPayload(u8 *b, u16 countPeriod)
{
    /* A single word, so the general word builder does the work and the layout for extraction is
       just "2". */
    return vndbMsg_buildWordPayload(b, countPeriod);
}

int vndbMsg_buildLvlNitrogenConfCmd(u8 *dst, u16 countPeriod)
{
    return vndbMsg_buildWordMsg(dst, VNDB_LEN_LVL_N2_CONF, VNDB_MT_LVL_N2_CONF, countPeriod);
}

int vndbMsg_extractLvlN2ConfCmdPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, "2");
}

int vndbMsg_parseLvlNitrogenConfCmd(u8 *frame, u16 length)
{
    /* The length of 13 is checked inside vndbMsg_parseWordMsg and equals VNDB_LEN_LVL_N2_CONF. */
    return vndbMsg_parseWordMsg(frame, length, VNDB_MT_LVL_N2_CONF);
}

int vndbMsg_buildLvlResetTripsCmd(u8 *dst)
{
    return vndbMsg_buildAnyMsg(dst, 11, VNDB_MT_LVL_RESET_TRIPS, NULL, 0);
}

int vndbMsg_parseLvlResetTripsCmd(u8 *frame, u16 length)
{
    return vndbMsg_parseNullMsg(frame, length, VNDB_MT_LVL_RESET_TRIPS);
}

/* ---- auxiliary card ---- */

#define AUX_V1_LAYOUT "114"
/* The version 2 reply inserts two 16-bit positions between mode and status: 6 bytes become 10. */
#define AUX_V2_LAYOUT "11224"
/* The positions grow to 32 bits, which takes the payload to 14 bytes and moves the status from
   offset 6 to 10. */
#define AUX_V4_LAYOUT "11444"
/* The version 4 fields with an output state byte at the end, 15 bytes. */
#define AUX_V5_DATA_LAYOUT "114441"
/* Also 15 bytes: flags, marker and gearing, three words, a dword and two filler bytes. */
#define AUX_V5_CONFIG_LAYOUT "111222411"

u8 *vndbMsg_buildAuxDataReplyPayload(u8 *b, u8 inputState, u8 mode, u32 status)
{
    b[0] = inputState;
    b[1] = mode;
    putBe32(b + 2, status);
    return b;
}

int vndbMsg_buildAuxDataReply(u8 *dst, u8 inputState, u8 mode, u32 status)
{
    u8 p[6];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_AUX_V1_DATA, VNDB_MT_AUX_DATA,
                               vndbMsg_buildAuxDataReplyPayload(p, inputState, mode, status), sizeof p);
}

int vndbMsg_extractAuxDataReplyPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, AUX_V1_LAYOUT);
}

int vndbMsg_parseAuxDataReply(u8 *frame, u16 length)
{
    /* All the auxiliary replies share one type, so the length of 17 is what rejects the later
       versions here. */
    return parseLayout(frame, length, VNDB_MT_AUX_DATA, VNDB_LEN_AUX_V1_DATA, AUX_V1_LAYOUT);
}

u8 *vndbMsg_buildAuxDataReplyV2Payload(u8 *b, u8 inputState, u8 mode, u16 currentPos, u16 targetPos, u32 status)
{
    b[0] = inputState;
    b[1] = mode;
    putBe16(b + 2, currentPos);
    putBe16(b + 4, targetPos);
    putBe32(b + 6, status);
    return b;
}

int vndbMsg_extractAuxDataReplyV2Payload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, AUX_V2_LAYOUT);
}

int vndbMsg_parseAuxDataReplyV2(u8 *frame, u16 length)
{
    return parseLayout(frame, length, VNDB_MT_AUX_DATA, VNDB_LEN_AUX_V2_DATA, AUX_V2_LAYOUT);
}

u8 *vndbMsg_buildAuxDDRV4Payload(u8 *b, u8 inputState, u8 mode, s32 currentPos, u32 targetPos, u32 status)
{
    b[0] = inputState;
    b[1] = mode;
    /* The current position is signed and the target is not. The cast keeps the two's complement
       bits, so a reader has to cast the first one back to s32. */
    putBe32(b + 2, (u32)currentPos);
    putBe32(b + 6, targetPos);
    putBe32(b + 10, status);
    return b;
}

int vndbMsg_extractAuxDDRV4Payload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, AUX_V4_LAYOUT);
}

int vndbMsg_parseAuxDDRV4Reply(u8 *frame, u16 length)
{
    return parseLayout(frame, length, VNDB_MT_AUX_DATA, VNDB_LEN_AUX_V4_DATA, AUX_V4_LAYOUT);
}

u8 *vndbMsg_buildAuxDDRV5DataPayload(u8 *b, u8 inputState, u8 mode, s32 currentPos, u32 targetPos, u32 status,
                                     u8 outputState)
{
    b[0] = inputState;
    /* The top bit is cleared because it marks a configuration reply; a mode of 0x80 or above would
       otherwise be taken for one. Only seven bits of mode reach the receiver. */
    b[1] = mode & 0x7F;
    putBe32(b + 2, (u32)currentPos);
    putBe32(b + 6, targetPos);
    putBe32(b + 10, status);
    b[14] = outputState;
    return b;
}

int vndbMsg_extractAuxDDRV5DataPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, AUX_V5_DATA_LAYOUT);
}

int vndbMsg_parseAuxDDRV5DataReply(u8 *frame, u16 length)
{
    return parseLayout(frame, length, VNDB_MT_AUX_DATA, VNDB_LEN_AUX_V5_DATA, AUX_V5_DATA_LAYOUT);
}

u8 *vndbMsg_buildAuxDDRV5ConfigPayload(u8 *b, const struct vndbMsg_auxConfig *c)
{
    /* Bits 0 to 2 hold the direction logic and the two switch polarities, bits 3 to 7 the sync
       mode. With 1, 0, 1 and sync mode 3 the byte is 1 + 4 + 24 = 29, or 0x1D. The masks keep an
       oversized value out of its neighbours' bits. */
    b[0] = (u8)((c->dirnLogic & 1) | ((c->lowLsPolarity & 1) << 1) | ((c->highLsPolarity & 1) << 2) |
                ((c->syncMode & 0x1F) << 3));
    /* The marker sits where a data reply has its mode, which never has this bit set when built
       here. */
    b[1] = 0x80;
    b[2] = c->valveGearing;
    putBe16(b + 3, c->featureSelect);
    putBe16(b + 5, c->ctrlSpeed);
    putBe16(b + 7, c->selfSyncSpeed);
    putBe32(b + 9, c->maxPosition);
    /* Two zero bytes fill the payload up to 15, the size of a data reply, so both forms are 26
       bytes on the wire. */
    b[13] = 0;
    b[14] = 0;
    return b;
}

int vndbMsg_extractAuxDDRV5ConfigPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, AUX_V5_CONFIG_LAYOUT);
}

int vndbMsg_parseAuxDDRV5ConfigReply(u8 *frame, u16 length)
{
    return parseLayout(frame, length, VNDB_MT_AUX_DATA, VNDB_LEN_AUX_V5_DATA, AUX_V5_CONFIG_LAYOUT);
}

int vndbMsg_parseAuxDDRV5Reply(u8 *frame, u16 length)
{
    int rc;
    /* The order of the tests matters: the pointer and the length are checked before payload byte 1
       is read. This look happens before the CRC check, but it only chooses the layout; both
       branches validate the frame. */
    if (frame && length == VNDB_LEN_AUX_V5_DATA && (frame[VNDB_MSG_PAYLOAD_OFFSET + 1] & 0x80)) {
        rc = vndbMsg_parseAuxDDRV5ConfigReply(frame, length);
        /* A parse error is passed on unchanged, and success becomes 1 so that the caller knows
           which layout the payload now has. */
        return rc ? rc : 1;
    }
    /* NULL and wrong lengths also end up here, so validation produces the error code for them.
       Success is 0. */
    return vndbMsg_parseAuxDDRV5DataReply(frame, length);
}

u8 *vndbMsg_buildSMMoveRelV1CmdPayload(u8 *b, s32 steps, u8 flag)
{
    /* -200 steps go out as FF FF FF 38; the flag byte behind them is passed through unchanged. */
    putBe32(b, (u32)steps);
    b[4] = flag;
    return b;
}

int vndbMsg_buildSMMoveRelV1Cmd(u8 *dst, s32 steps, u8 flag)
{
    u8 p[5];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_SM_MOVE_REL_V1, VNDB_MT_AUX_SM_MOVE_REL,
                               vndbMsg_buildSMMoveRelV1CmdPayload(p, steps, flag), sizeof p);
}

int vndbMsg_extractSMMoveRelativeV1CmdPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, "41");
}

int vndbMsg_parseSMMoveRelativeV1Cmd(u8 *frame, u16 length)
{
    /* 4 + 1 payload bytes plus 11 make the 16 required here. */
    return parseLayout(frame, length, VNDB_MT_AUX_SM_MOVE_REL, VNDB_LEN_SM_MOVE_REL_V1, "41");
}

/* ---- four-channel switch-heater card ---- */

#define S4_LAYOUT "2222222222142211"

u8 *vndbMsg_buildHtrS4DDRPayload(u8 *b, const struct vndbMsg_htrS4 *f)
{
    int i;
    /* Interleaves the two arrays: channel index 3 writes its voltage at 12 and its current at 14,
       so the loop fills bytes 0 to 15. */
    for (i = 0; i < 4; ++i) {
        putBe16(b + 4 * i, f->chVoltage[i]);
        putBe16(b + 4 * i + 2, f->chCurrent[i]);
    }
    putBe16(b + 16, f->highSideCurrent);
    putBe16(b + 18, f->generalOutput);
    b[20] = f->mode;
    /* The dword after the single mode byte starts at 21, and the spare words therefore lie at the
       odd offsets 25 and 27. */
    putBe32(b + 21, f->status);
    putBe16(b + 25, f->spare16_1);
    putBe16(b + 27, f->spare16_2);
    b[29] = f->spare8_1;
    b[30] = f->spare8_2;
    return b;
}

int vndbMsg_buildHtrS4DDR(u8 *dst, const struct vndbMsg_htrS4 *f)
{
    /* Ten words, a byte, a dword, two words and two bytes: 31, which with the overhead gives
       VNDB_LEN_S4_DATA. */
    u8 p[31];
    return vndbMsg_buildAnyMsg(dst, VNDB_LEN_S4_DATA, VNDB_MT_S4_DATA, vndbMsg_buildHtrS4DDRPayload(p, f), sizeof p);
}

int vndbMsg_extractHtrS4DDRPayload(const u8 *src, u8 *dst)
{
    return convertPayload(src, dst, S4_LAYOUT);
}

int vndbMsg_parseHtrS4DDR(u8 *frame, u16 length)
{
    /* After success the payload at offset 9 has the form that the card's process function reads,
       with the same offsets as in the builder. */
    return parseLayout(frame, length, VNDB_MT_S4_DATA, VNDB_LEN_S4_DATA, S4_LAYOUT);
}
