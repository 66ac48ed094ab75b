/* See vnGpibFake.h. */
#include "vnGpibFake.h"

#include <stdlib.h>

/* Answers the kernel, GPIB core and NEC 7210 calls of a driver from static variables, and records
   the calls, except allocation and interrupt masking, as text lines in a fixed table. A test
   resets the state, sets the faults, register values and interrupt result it wants, runs the
   driver and then reads the lines back in order. The page-in and interrupts-off flags are shared
   between calls, so the order of accesses shows both in the values read and in the recorded text. */
#define MAX_CALLS 256

static char s_calls[MAX_CALLS][128];
static int s_callCount;
static u8 s_registers[8];
static u8 s_vsr, s_bsr;
/* Set by writing the page-in command and used up by the next register access, read or write. */
static int s_pagedIn;
static int s_failAlloc, s_failRegion, s_failIrq, s_failPseudo;
static int s_interruptResult;
static long s_live;
static int s_regionHeld, s_registered;
static u8 s_window; /* what the mapping points at */

/* Appends one line to the record. Once 256 lines are held, later calls are dropped without a sign,
   so a long test should reset between phases. */
static void call(const char *fmt, ...)
{
    va_list ap;
    if (s_callCount >= MAX_CALLS)
        return;
    va_start(ap, fmt);
    /* The size limit cuts a line to 127 characters plus the terminator. */
    vsnprintf(s_calls[s_callCount++], sizeof s_calls[0], fmt, ap);
    va_end(ap);
}

void vnGpibFake_reset(void)
{
    /* Zeroing the count is enough: old text stays in the table, but vnGpibFake_call refuses any
       index at or above the count. */
    s_callCount = 0;
    memset(s_registers, 0, sizeof s_registers);
    s_vsr = 0x80;
    s_bsr = 0;
    s_pagedIn = 0;
    s_failAlloc = s_failRegion = s_failIrq = s_failPseudo = 0;
    /* The reset value is 1; before the first reset the static value is 0, so a test has to reset
       before it relies on this. */
    s_interruptResult = 1;
    s_live = 0;
    s_regionHeld = 0;
    s_registered = 0;
}

void vnGpibFake_setPagedRegisters(u8 vsr, u8 bsr)
{
    s_vsr = vsr;
    s_bsr = bsr;
}

void vnGpibFake_fail(int allocation, int regionTaken, int irq, int pseudoIrq)
{
    s_failAlloc = allocation;
    s_failRegion = regionTaken;
    s_failIrq = irq;
    s_failPseudo = pseudoIrq;
}

void vnGpibFake_setInterruptResult(int result)
{
    s_interruptResult = result;
}

int vnGpibFake_callCount(void)
{
    return s_callCount;
}

const char *vnGpibFake_call(int index)
{
    /* An index out of range gives an empty string, not NULL, so the result can be compared
       directly. The pointer leads into the table, and its text changes once a reset lets new calls
       overwrite it. */
    return index >= 0 && index < s_callCount ? s_calls[index] : "";
}

long vnGpibFake_liveAllocations(void)
{
    return s_live;
}

int vnGpibFake_regionHeld(void)
{
    return s_regionHeld;
}

int vnGpibFake_registered(void)
{
    return s_registered;
}

/* ---- kernel layer ---- */

void *vnGpibOs_zalloc(size_t size)
{
    void *p;
    /* A forced failure returns before the counter moves, so s_live counts just the blocks really
       handed out. */
    if (s_failAlloc)
        return NULL;
    p = calloc(1, size);
    if (p)
        ++s_live;
    return p;
}

void vnGpibOs_free(void *p)
{
    /* Freeing NULL must not lower the count, or a leak elsewhere would be hidden. */
    if (p)
        --s_live;
    free(p);
}

int vnGpibOs_requestRegion(void *base, size_t size, const char *name)
{
    /* Recorded before the outcome is decided, so a refused request shows in the record too. */
    call("request_mem_region %p %zu %s", base, size, name);
    /* A second request without a release in between fails even when no fault is set. */
    if (s_failRegion || s_regionHeld)
        return -1;
    s_regionHeld = 1;
    return 0;
}

void vnGpibOs_releaseRegion(void *base, size_t size)
{
    call("release_mem_region %p %zu", base, size);
    s_regionHeld = 0;
}

void __iomem *vnGpibOs_map(void *base, size_t size)
{
    call("ioremap %p %zu", base, size);
    /* The mapping is one dummy byte that serves as a non-NULL address. Register traffic goes
       through s_registers in the nec7210_iomem functions, which do not look at the mapping. */
    return &s_window;
}

void vnGpibOs_unmap(void __iomem *mapped)
{
    call("iounmap");
}

int vnGpibOs_requestIrq(unsigned int irq, gpib_irq_handler_t handler, const char *name, void *cookie)
{
    call("request_irq %u %s", irq, name);
    /* The handler and cookie are not kept, so no interrupt is delivered from here; a test has to
       call the handler itself. */
    return s_failIrq ? -16 : 0;
}

void vnGpibOs_freeIrq(unsigned int irq, void *cookie)
{
    call("free_irq %u", irq);
}

static int s_irqsOff;

unsigned long vnGpibOs_irqSave(void)
{
    /* Handing back the earlier state makes nested sections work: the outer save returns 0, the
       inner returns 1, the inner restore leaves interrupts off and the outer one turns them on. */
    unsigned long was = (unsigned long)s_irqsOff;
    s_irqsOff = 1;
    return was;
}

void vnGpibOs_irqRestore(unsigned long flags)
{
    s_irqsOff = (int)flags;
}

void vnGpibOs_udelay(unsigned int us)
{
    call("udelay %u", us);
}

void vnGpibOs_log(const char *fmt, ...)
{
    /* At most 119 characters survive here; with "log " in front that is 123, which fits the
       128-byte line. */
    char text[120];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    call("log %s", text);
}

/* ---- GPIB core ---- */

int gpib_register_driver(gpib_interface_t *interface, struct module *owner)
{
    call("gpib_register_driver %s", interface->name);
    s_registered = 1;
    return 0;
}

void gpib_unregister_driver(gpib_interface_t *interface)
{
    call("gpib_unregister_driver %s", interface->name);
    s_registered = 0;
}

int gpib_request_pseudo_irq(gpib_board_t *board, gpib_irq_handler_t handler)
{
    call("gpib_request_pseudo_irq");
    return s_failPseudo ? -1 : 0;
}

void gpib_free_pseudo_irq(gpib_board_t *board)
{
    call("gpib_free_pseudo_irq");
}

/* ---- NEC 7210 chip library ---- */

u8 nec7210_iomem_read_byte(struct nec7210_priv *priv, unsigned int reg)
{
    /* Outside a page-in, a read gives back the last byte written at that offset, since one array
       serves both directions. The mask keeps the index within the 8 bytes. */
    u8 v = s_registers[reg & 7];
    if (s_pagedIn && reg == VN_GPIB_VSR)
        v = s_vsr;
    else if (s_pagedIn && reg == VN_GPIB_BSR)
        v = s_bsr;
    s_pagedIn = 0; /* the page-in holds for one access */
    call("read %u%s", reg, s_irqsOff ? " (irqs off)" : "");
    return v;
}

void nec7210_iomem_write_byte(struct nec7210_priv *priv, u8 data, unsigned int reg)
{
    s_registers[reg & 7] = data;
    /* Any other write clears the flag. After page-in, a write elsewhere and then a read of
       VN_GPIB_VSR, the read returns the plain register and not s_vsr. */
    s_pagedIn = reg == VN_GPIB_AUXMR && data == VN_GPIB_PAGE_IN;
    call("write %u 0x%02x%s", reg, data, s_irqsOff ? " (irqs off)" : "");
}

void nec7210_board_reset(struct nec7210_priv *priv, const gpib_board_t *board)
{
    call("nec7210_board_reset");
}

void nec7210_board_online(struct nec7210_priv *priv, const gpib_board_t *board)
{
    call("nec7210_board_online");
}

gpib_irqreturn_t nec7210_interrupt(gpib_board_t *board, struct nec7210_priv *priv)
{
    call("nec7210_interrupt%s", s_irqsOff ? " (irqs off)" : "");
    return s_interruptResult;
}

/* Defines a chip library function that records its arguments and returns a fixed number. Functions
   with no argument to show pass "%s" and "", because the macro needs at least one variadic
   argument; their line then ends in a space after the name. */
#define FORWARD(name, ret, value, params, fmt, ...)                                                  \
    ret nec7210_##name params                                                                       \
    {                                                                                               \
        call("nec7210_" #name " " fmt, __VA_ARGS__);                                                \
        return value;                                                                               \
    }
#define FORWARD_VOID(name, params, fmt, ...)                                                        \
    void nec7210_##name params                                                                      \
    {                                                                                               \
        call("nec7210_" #name " " fmt, __VA_ARGS__);                                                \
    }

/* The values 11 to 22 all differ, so a test can tell which library result a wrapper passed on.
   Buffers and result pointers are left untouched; a read of 64 bytes just records "nec7210_read
   64". */
FORWARD(read, int, 11, (gpib_board_t * b, struct nec7210_priv *p, u8 *buf, size_t len, int *end, size_t *n),
        "%zu", len)
FORWARD(write, int, 12, (gpib_board_t * b, struct nec7210_priv *p, u8 *buf, size_t len, int eoi, size_t *n),
        "%zu %d", len, eoi)
FORWARD(command, int, 13, (gpib_board_t * b, struct nec7210_priv *p, u8 *buf, size_t len, size_t *n), "%zu", len)
FORWARD(take_control, int, 14, (gpib_board_t * b, struct nec7210_priv *p, int sync), "%d", sync)
FORWARD(go_to_standby, int, 15, (gpib_board_t * b, struct nec7210_priv *p), "%s", "")
FORWARD_VOID(request_system_control, (gpib_board_t * b, struct nec7210_priv *p, int rc), "%d", rc)
FORWARD_VOID(interface_clear, (gpib_board_t * b, struct nec7210_priv *p, int assert), "%d", assert)
FORWARD_VOID(remote_enable, (gpib_board_t * b, struct nec7210_priv *p, int enable), "%d", enable)
FORWARD(enable_eos, int, 16, (gpib_board_t * b, struct nec7210_priv *p, u8 eos, int bits), "%u %d", eos, bits)
FORWARD_VOID(disable_eos, (gpib_board_t * b, struct nec7210_priv *p), "%s", "")
FORWARD_VOID(parallel_poll_configure, (gpib_board_t * b, struct nec7210_priv *p, u8 c), "%u", c)
FORWARD(parallel_poll, int, 17, (gpib_board_t * b, struct nec7210_priv *p, u8 *result), "%s", "")
FORWARD_VOID(parallel_poll_response, (gpib_board_t * b, struct nec7210_priv *p, int ist), "%d", ist)
FORWARD(update_status, unsigned int, 18, (gpib_board_t * b, struct nec7210_priv *p, unsigned int m), "%u", m)
FORWARD(primary_address, int, 19, (const gpib_board_t *b, struct nec7210_priv *p, unsigned int a), "%u", a)
FORWARD(secondary_address, int, 20, (const gpib_board_t *b, struct nec7210_priv *p, unsigned int a, int e),
        "%u %d", a, e)
FORWARD_VOID(serial_poll_response, (gpib_board_t * b, struct nec7210_priv *p, u8 s), "%u", s)
FORWARD(serial_poll_status, u8, 21, (gpib_board_t * b, struct nec7210_priv *p), "%s", "")
FORWARD(t1_delay, unsigned int, 22, (gpib_board_t * b, struct nec7210_priv *p, unsigned int ns), "%u", ns)
FORWARD_VOID(return_to_local, (const gpib_board_t *b, struct nec7210_priv *p), "%s", "")
