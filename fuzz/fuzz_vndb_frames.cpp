// Every parser of the daughter-board frame library on arbitrary bytes and
// lengths, and the driver's reply path with a card answering those bytes:
// nothing may be read or written outside the frame.
#include "vndbFakeOs.h"
#include "vndbDriver.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Parser = int (*)(u8*, u16);

int nullMsg(u8* f, u16 l) { return vndbMsg_parseNullMsg(f, l, 3); }
int byteMsg(u8* f, u16 l) { return vndbMsg_parseByteMsg(f, l, 65); }
int wordMsg(u8* f, u16 l) { return vndbMsg_parseWordMsg(f, l, 52); }
int dwordMsg(u8* f, u16 l) { return vndbMsg_parseDwordMsg(f, l, 4); }

const Parser parsers[] = {
    nullMsg, byteMsg, wordMsg, dwordMsg, vndbMsg_parseIDCmd, vndbMsg_parseIDReply, vndbMsg_parseCalCmd,
    vndbMsg_parseCalReply, vndbMsg_parseBoardTextCmd, vndbMsg_parseBoardTextReply, vndbMsg_parseTempSensorConfCmd,
    vndbMsg_parseTPSConfCmd, vndbMsg_parseFemtoConfCmd, vndbMsg_parsePressureConfCmd, vndbMsg_parsePressureConfReply,
    vndbMsg_parseTempSensorDataReply, vndbMsg_parseTPSDataReply, vndbMsg_parseFemtoDataReply,
    vndbMsg_parsePressureDataReply, vndbMsg_parseFemtoDDR_v2, vndbMsg_parseHtrDataReply, vndbMsg_parseHtrPlusDDR,
    vndbMsg_parseLvlDataReply, vndbMsg_parseLvlHeliumConfCmd, vndbMsg_parseLvlNitrogenConfCmd,
    vndbMsg_parseLvlResetTripsCmd, vndbMsg_parseAuxDataReply, vndbMsg_parseAuxDataReplyV2,
    vndbMsg_parseAuxDDRV4Reply, vndbMsg_parseAuxDDRV5DataReply, vndbMsg_parseAuxDDRV5ConfigReply,
    vndbMsg_parseAuxDDRV5Reply, vndbMsg_parseSMMoveRelativeV1Cmd, vndbMsg_parseHtrS4DDR,
};
const int parserCount = int(sizeof parsers / sizeof parsers[0]);

// Board types with the interface versions worth reaching.
const u8 boards[][2] = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {4, 1}, {4, 2}, {4, 4}, {4, 5},
                        {6, 1}, {8, 1}, {8, 2}, {9, 1}, {10, 1}, {11, 1}};

// The frame at a random place, with a valid CRC half of the time, so that
// the payload converters run too.
void parseAll(const uint8_t* data, size_t size, bool fixCrc)
{
    for (int i = 0; i < parserCount; ++i) {
        std::vector<u8> frame(data, data + size); // exactly the bytes, so overreads show
        if (fixCrc && size >= 11 && size <= 71) {
            u16 crc = vndbMsg_crc16(0, frame.data(), size - 2);
            frame[size - 2] = u8(crc >> 8);
            frame[size - 1] = u8(crc);
        }
        parsers[i](frame.empty() ? nullptr : frame.data(), u16(size));
    }
}

void driverReplies(u8 selector, const uint8_t* data, size_t size)
{
    static vndbSimCard card;
    const u8* b = boards[(selector >> 1) % (sizeof boards / sizeof boards[0])];
    vndbFake_reset();
    vndbSimCard_init(&card, b[0], b[1]);
    if (b[0] == 4 && b[1] == 1)
        card.fwMajor = 1;
    card.rawReply = data;
    card.rawReplyLength = u16(size > 80 ? 80 : size);
    card.rawShape = selector & 1;
    vndbFake_setCard(2, &card);
    if (vndb_moduleLoad("fuzz") != 0)
        return;
    vndbFake_run(120);
    char buf[4096];
    for (int i = 0; i < vndbFake_fileCount(2); ++i)
        vndbFake_read(2, vndbFake_fileName(2, i), buf, sizeof buf);
    vndb_moduleUnload();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const u8 mode = data[0];
    ++data;
    --size;
    if (size > 200) // frames are at most 71 bytes; longer inputs only slow the run
        size = 200;
    if (mode < 0x80)
        parseAll(data, size, mode & 1);
    else
        driverReplies(mode, data, size);
    return 0;
}
