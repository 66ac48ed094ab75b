/* User-space stand-ins for what vn_gpib calls: the GPIB core, the NEC 7210
 * chip library over an 8-byte register window with the page-in rule, and
 * the kernel layer (regions, interrupts, log). Every call is recorded. */
#ifndef VN_GPIB_FAKE_H
#define VN_GPIB_FAKE_H

#include "vnGpib.h"

#ifdef __cplusplus
extern "C" {
#endif

void vnGpibFake_reset(void);
/* The chip: VSR and BSR as read after the page-in command. */
void vnGpibFake_setPagedRegisters(u8 vsr, u8 bsr);
/* Faults: 1 makes the named step fail. */
void vnGpibFake_fail(int allocation, int regionTaken, int irq, int pseudoIrq);
void vnGpibFake_setInterruptResult(int result);

/* Calls in order, one line each ("nec7210_board_reset", "write 5 0x28",
 * "read 3", "request_irq 5", "log vn_gpib: ...", ...). */
int vnGpibFake_callCount(void);
const char *vnGpibFake_call(int index);
long vnGpibFake_liveAllocations(void);
int vnGpibFake_regionHeld(void);
int vnGpibFake_registered(void);

#ifdef __cplusplus
}
#endif

#endif
