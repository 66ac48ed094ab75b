/* vndbMsg kernel module: the frame library with its exports. Loading only
 * announces itself; the library keeps no state. */
#include <linux/module.h>
#include <linux/init.h>
#include <linux/crc16.h>

#include "vndbMsg.h"

#ifndef VNDB_COMPILED_ON
#error "the build passes VNDB_COMPILED_ON"
#endif

/* Kept as a quoted literal, not a number or a variable, because it is pasted between other
   literals in the load message and also handed to MODULE_VERSION. The message text becomes "VNDB
   Msg Info: Version 3.0.7." in one string at compile time. */
#define VNDB_MSG_MODULE_VERSION "3.0.7"

/* Carries the checksum through the crc argument, so a buffer can be fed in pieces: summing 4 bytes
   and passing that result in as crc for the next 6 gives the same value as one pass over all 10. A
   length of 0 hands crc back unchanged. The function is not in the export list below. */
u16 vndbMsg_crc16(u16 crc, const u8 *buffer, size_t length)
{
	/* The kernel's table-driven CRC-16 does the work, so the module depends on that library being
	   built in or loaded. Starting from 0, the single byte 0x01 gives 0xC0C1. */
	return crc16(crc, buffer, length);
}

/* Each export puts a function in the kernel's symbol table, where only modules with a
   GPL-compatible licence can link to it. The names are in byte order, capitals before small
   letters, which is why DDR entries precede Data ones. Renaming or dropping an entry stops modules
   that import it from loading. */
EXPORT_SYMBOL_GPL(vndbMsg_buildAnyMsg);
EXPORT_SYMBOL_GPL(vndbMsg_buildAuxDDRV4Payload);
EXPORT_SYMBOL_GPL(vndbMsg_buildAuxDDRV5ConfigPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildAuxDDRV5DataPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildAuxDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildAuxDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildAuxDataReplyV2Payload);
EXPORT_SYMBOL_GPL(vndbMsg_buildBoardTextCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildBoardTextReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildCalCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildCalCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildCalReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildDwordMsg);
EXPORT_SYMBOL_GPL(vndbMsg_buildDwordPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildFemtoConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildFemtoConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildFemtoDDRPayload_v2);
EXPORT_SYMBOL_GPL(vndbMsg_buildFemtoDDR_v2);
EXPORT_SYMBOL_GPL(vndbMsg_buildFemtoDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildFemtoDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildHtrDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildHtrDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildHtrPlusDDR);
EXPORT_SYMBOL_GPL(vndbMsg_buildHtrPlusDDRPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildHtrS4DDR);
EXPORT_SYMBOL_GPL(vndbMsg_buildHtrS4DDRPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildIDCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildIDReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildIDReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildLvlDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildLvlDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildLvlHeliumConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildLvlHeliumConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildLvlN2ConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildLvlNitrogenConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildLvlResetTripsCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildPressureConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildPressureConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildPressureConfReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildPressureDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildPressureDataReplyPayload);
/* The build exports spell this "Rel" while the matching extract and parse exports spell it
   "Relative". Symbols are resolved by exact name, so callers must keep both spellings. */
EXPORT_SYMBOL_GPL(vndbMsg_buildSMMoveRelV1Cmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildSMMoveRelV1CmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildTPSConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildTPSConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildTPSDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildTPSDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildTSDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildTempSensorConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_buildTempSensorConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_buildTempSensorDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_buildWordMsg);
EXPORT_SYMBOL_GPL(vndbMsg_buildWordPayload);
EXPORT_SYMBOL_GPL(vndbMsg_decodeBoardType);
EXPORT_SYMBOL_GPL(vndbMsg_decodeMsgErrCode);
EXPORT_SYMBOL_GPL(vndbMsg_extractAuxDDRV4Payload);
EXPORT_SYMBOL_GPL(vndbMsg_extractAuxDDRV5ConfigPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractAuxDDRV5DataPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractAuxDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractAuxDataReplyV2Payload);
EXPORT_SYMBOL_GPL(vndbMsg_extractCalCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractDwordPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractFemtoConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractFemtoDDRPayload_v2);
EXPORT_SYMBOL_GPL(vndbMsg_extractFemtoDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractHtrDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractHtrPlusDDRPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractHtrS4DDRPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractIDReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractLvlDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractLvlHeliumConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractLvlN2ConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractPressureConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractPressureDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractSMMoveRelativeV1CmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractTPSConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractTPSDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractTempSensorConfCmdPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractTempSensorDataReplyPayload);
EXPORT_SYMBOL_GPL(vndbMsg_extractWordPayload);
EXPORT_SYMBOL_GPL(vndbMsg_parseAuxDDRV4Reply);
EXPORT_SYMBOL_GPL(vndbMsg_parseAuxDDRV5ConfigReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseAuxDDRV5DataReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseAuxDDRV5Reply);
EXPORT_SYMBOL_GPL(vndbMsg_parseAuxDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseAuxDataReplyV2);
EXPORT_SYMBOL_GPL(vndbMsg_parseBoardTextCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseBoardTextReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseByteMsg);
EXPORT_SYMBOL_GPL(vndbMsg_parseCalCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseCalReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseDwordMsg);
EXPORT_SYMBOL_GPL(vndbMsg_parseFemtoConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseFemtoDDR_v2);
EXPORT_SYMBOL_GPL(vndbMsg_parseFemtoDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseHtrDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseHtrPlusDDR);
EXPORT_SYMBOL_GPL(vndbMsg_parseHtrS4DDR);
EXPORT_SYMBOL_GPL(vndbMsg_parseIDCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseIDReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseLvlDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseLvlHeliumConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseLvlNitrogenConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseLvlResetTripsCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseNullMsg);
EXPORT_SYMBOL_GPL(vndbMsg_parsePressureConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parsePressureConfReply);
EXPORT_SYMBOL_GPL(vndbMsg_parsePressureDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseSMMoveRelativeV1Cmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseTPSConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseTPSDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseTempSensorConfCmd);
EXPORT_SYMBOL_GPL(vndbMsg_parseTempSensorDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_parseWordMsg);
EXPORT_SYMBOL_GPL(vndbMsg_updateFemtoDDR_v2);
EXPORT_SYMBOL_GPL(vndbMsg_updateFemtoDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_updatePayloadWordField);
EXPORT_SYMBOL_GPL(vndbMsg_updatePressureDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_updateTPSDataReply);
EXPORT_SYMBOL_GPL(vndbMsg_updateTempSensorDataReply);

/* Marked __init, so its memory is released once loading finishes and nothing may call it later. It
   allocates and registers nothing, so it has no failure path to unwind. */
static int __init vndbMsg_init(void)
{
	/* The pieces join into one format string, so VNDB_COMPILED_ON must expand to a quoted literal.
	   The #error check above only proves that it is defined; a bare word would pass there and fail
	   to compile here. A percent sign in it would be read as a format specifier. */
	printk(KERN_INFO "VNDB Msg Info: Velnor Instruments Daughter Board Message Library kernel module compiled on "
	       VNDB_COMPILED_ON ".\n");
	printk(KERN_INFO "VNDB Msg Info: Version " VNDB_MSG_MODULE_VERSION ".\n");
	/* Zero tells the loader that initialisation succeeded; a negative errno would make the load
	   fail. */
	return 0;
}

/* Empty because init leaves nothing to undo, yet still needed: a module with an init function but
   no exit function cannot normally be unloaded. */
static void __exit vndbMsg_exit(void)
{
}

module_init(vndbMsg_init);
module_exit(vndbMsg_exit);

/* The loader reads this string. Without a GPL-compatible value the kernel is marked tainted and
   the module is refused GPL-only symbols. */
MODULE_LICENSE("GPL");
/* Uses the same macro as the load message, so modinfo and the kernel log report the same version. */
MODULE_VERSION(VNDB_MSG_MODULE_VERSION);
MODULE_DESCRIPTION("Velnor Instruments Daughter Board Message Library");
MODULE_AUTHOR("Velnor Instruments");
