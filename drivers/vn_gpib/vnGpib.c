/* vn_gpib: attach, detach, bus line status and the interrupt entry of the
 * NAT7210 board; every other operation goes to the NEC 7210 chip library. */
#include "vnGpib.h"

/* Connects one board to the GPIB core through the table vn_gpib_interface. Attach allocates the
   private record, reserves and maps the registers, takes the interrupt and brings the chip online;
   from then on the core's calls go through thin wrappers that fetch the chip record with necOf and
   pass it to the library. necOf does not check for NULL, so the wrappers, the line status and the
   interrupt handler need private_data to be set. Detach undoes attach and uses the fields of the
   record to tell how far it got. */
static struct nec7210_priv *necOf(const gpib_board_t *board)
{
    return &((struct vn_gpib_priv *)board->private_data)->nec;
}

/* ---- forwarded operations ---- */

static int opRead(gpib_board_t *b, u8 *buffer, size_t length, int *end, size_t *bytes_read)
{
    return nec7210_read(b, necOf(b), buffer, length, end, bytes_read);
}

static int opWrite(gpib_board_t *b, u8 *buffer, size_t length, int send_eoi, size_t *bytes_written)
{
    return nec7210_write(b, necOf(b), buffer, length, send_eoi, bytes_written);
}

static int opCommand(gpib_board_t *b, u8 *buffer, size_t length, size_t *bytes_written)
{
    return nec7210_command(b, necOf(b), buffer, length, bytes_written);
}

static int opTakeControl(gpib_board_t *b, int synchronous)
{
    return nec7210_take_control(b, necOf(b), synchronous);
}

static int opGoToStandby(gpib_board_t *b)
{
    return nec7210_go_to_standby(b, necOf(b));
}

static void opRequestSystemControl(gpib_board_t *b, int request_control)
{
    nec7210_request_system_control(b, necOf(b), request_control);
}

static void opInterfaceClear(gpib_board_t *b, int assert)
{
    nec7210_interface_clear(b, necOf(b), assert);
}

static void opRemoteEnable(gpib_board_t *b, int enable)
{
    nec7210_remote_enable(b, necOf(b), enable);
}

static int opEnableEos(gpib_board_t *b, u8 eos_byte, int compare_8_bits)
{
    return nec7210_enable_eos(b, necOf(b), eos_byte, compare_8_bits);
}

static void opDisableEos(gpib_board_t *b)
{
    nec7210_disable_eos(b, necOf(b));
}

static void opParallelPollConfigure(gpib_board_t *b, u8 configuration)
{
    nec7210_parallel_poll_configure(b, necOf(b), configuration);
}

static int opParallelPoll(gpib_board_t *b, u8 *result)
{
    return nec7210_parallel_poll(b, necOf(b), result);
}

static void opParallelPollResponse(gpib_board_t *b, int ist)
{
    nec7210_parallel_poll_response(b, necOf(b), ist);
}

static unsigned int opUpdateStatus(gpib_board_t *b, unsigned int clear_mask)
{
    return nec7210_update_status(b, necOf(b), clear_mask);
}

static int opPrimaryAddress(gpib_board_t *b, unsigned int address)
{
    return nec7210_primary_address(b, necOf(b), address);
}

static int opSecondaryAddress(gpib_board_t *b, unsigned int address, int enable)
{
    return nec7210_secondary_address(b, necOf(b), address, enable);
}

static void opSerialPollResponse(gpib_board_t *b, u8 status)
{
    nec7210_serial_poll_response(b, necOf(b), status);
}

static u8 opSerialPollStatus(gpib_board_t *b)
{
    return nec7210_serial_poll_status(b, necOf(b));
}

static unsigned int opT1Delay(gpib_board_t *b, unsigned int nano_sec)
{
    return nec7210_t1_delay(b, necOf(b), nano_sec);
}

static void opReturnToLocal(gpib_board_t *b)
{
    nec7210_return_to_local(b, necOf(b));
}

/* Handed to the core by vn_gpib_load. Attach, detach and line_status are implemented below; the
   other callbacks are the wrappers above. */
gpib_interface_t vn_gpib_interface = {
    .name = "vn_gpib",
    .attach = vn_gpib_attach,
    .detach = vn_gpib_detach,
    .read = opRead,
    .write = opWrite,
    .command = opCommand,
    .take_control = opTakeControl,
    .go_to_standby = opGoToStandby,
    .request_system_control = opRequestSystemControl,
    .interface_clear = opInterfaceClear,
    .remote_enable = opRemoteEnable,
    .enable_eos = opEnableEos,
    .disable_eos = opDisableEos,
    .parallel_poll_configure = opParallelPollConfigure,
    .parallel_poll = opParallelPoll,
    .parallel_poll_response = opParallelPollResponse,
    .line_status = vn_gpib_line_status,
    .update_status = opUpdateStatus,
    .primary_address = opPrimaryAddress,
    .secondary_address = opSecondaryAddress,
    .serial_poll_response = opSerialPollResponse,
    .serial_poll_status = opSerialPollStatus,
    .t1_delay = opT1Delay,
    .return_to_local = opReturnToLocal,
};

/* ---- own operations ---- */

/* Reads a register of the page-in set; the interrupt handler must not touch
 * the chip between the page-in command and the read. */
static u8 readPagedIn(struct nec7210_priv *nec, unsigned int reg)
{
    /* Page-in and read form one unit: an access by the handler in between could use up the
       page-in, and the read would then return the ordinary register with the same number. */
    unsigned long flags = vnGpibOs_irqSave();
    u8 value;
    nec->write_byte(nec, VN_GPIB_PAGE_IN, VN_GPIB_AUXMR);
    vnGpibOs_udelay(1);
    value = nec->read_byte(nec, reg);
    vnGpibOs_irqRestore(flags);
    return value;
}

/* Returns 0 or a negative code. Except for the region after a failed mapping, error paths release
   nothing themselves but leave it to detach, so the order in which fields are set matters. */
int vn_gpib_attach(gpib_board_t *board, const gpib_board_config_t *config)
{
    struct vn_gpib_priv *priv;
    unsigned int version;

    board->status = 0;
    priv = vnGpibOs_zalloc(sizeof *priv);
    if (!priv)
        return -12;
    /* Stored before anything else can fail, so that detach finds the record, and before the
       interrupt is requested, since the handler reads it. */
    board->private_data = priv;
    priv->nec.read_byte = nec7210_iomem_read_byte;
    priv->nec.write_byte = nec7210_iomem_write_byte;
    priv->nec.offset = 1;

    board->ibbase = config->ibbase;
    board->ibirq = config->ibirq;
    /* Nonzero means the range is taken. mmiobase is still NULL then, so detach will not release a
       region that belongs to someone else. */
    if (vnGpibOs_requestRegion(config->ibbase, VN_GPIB_REGION_SIZE, "vn_gpib")) {
        vnGpibOs_log("vn_gpib: region 0x%p already in use\n", config->ibbase);
        return -5;
    }
    priv->nec.mmiobase = vnGpibOs_map(config->ibbase, VN_GPIB_REGION_SIZE);
    if (!priv->nec.mmiobase) {
        /* nothing mapped, so detach would not give the region back */
        vnGpibOs_releaseRegion(config->ibbase, VN_GPIB_REGION_SIZE);
        return -12;
    }
    /* The handler may run as soon as this succeeds, so the accessors and the mapping have to be in
       place already. The board is the cookie, and freeing the line needs the same one. */
    if (vnGpibOs_requestIrq(config->ibirq, vn_gpib_interrupt, "vn_gpib", board)) {
        vnGpibOs_log("vn_gpib: failed to allocate IRQ %d\n", (int)config->ibirq);
        return -16;
    }
    /* Set only after the request succeeded, because detach frees the line whenever this is
       nonzero. */
    priv->irq = config->ibirq;
    vnGpibOs_log("vn_gpib: attached 0x%p (irq %d)\n", (void *)priv->nec.mmiobase, (int)priv->irq);

    /* The clock setting is written between reset and online, so the chip knows its clock before it
       starts to take part on the bus. */
    nec7210_board_reset(&priv->nec, board);
    priv->nec.write_byte(&priv->nec, VN_GPIB_CLOCK_8MHZ, VN_GPIB_AUXMR);
    nec7210_board_online(&priv->nec, board);
    if (gpib_request_pseudo_irq(board, vn_gpib_interrupt)) {
        vnGpibOs_log("vn_gpib: failed to allocate pseudo_irq\n");
        return -1;
    }
    /* The version is in the upper four bits: a register value of 0x80 gives 8, the only one
       accepted. */
    version = readPagedIn(&priv->nec, VN_GPIB_VSR) >> 4;
    if (version != 8) {
        vnGpibOs_log("vn_gpib: no supported board found (%d)\n", (int)version);
        return -1;
    }
    vnGpibOs_log("vn_gpib: NAT7210 (VSR=%d) running at 8MHz\n", (int)version);
    return 0;
}

/* Also after a failed attach: gives back whatever attach obtained. */
void vn_gpib_detach(gpib_board_t *board)
{
    struct vn_gpib_priv *priv = board->private_data;
    /* Nothing was allocated, or detach has already run, since it clears the pointer at the end. */
    if (!priv)
        return;
    gpib_free_pseudo_irq(board);
    /* Both interrupt sources go before the registers are unmapped; a handler running later would
       access an address no longer mapped. */
    if (priv->irq) {
        vnGpibOs_log("vn_gpib: freeing irq %d\n", (int)priv->irq);
        vnGpibOs_freeIrq(priv->irq, board);
    }
    if (priv->nec.mmiobase) {
        /* The reset writes to the chip, so it has to come before the unmapping. */
        nec7210_board_reset(&priv->nec, board);
        vnGpibOs_log("vn_gpib: releasing region 0x%lx\n", (unsigned long)board->ibbase);
        vnGpibOs_unmap(priv->nec.mmiobase);
        vnGpibOs_releaseRegion(board->ibbase, VN_GPIB_REGION_SIZE);
    }
    vnGpibOs_free(priv);
    board->private_data = NULL;
}

int vn_gpib_line_status(const gpib_board_t *board)
{
    /* Indexed by bit number of the bus status register, whose order differs from that of the
       flags. A register value of 0x81 sets BusREN and BusATN, and the result is 0x50FF. */
    static const int busBits[8] = {BusREN, BusIFC, BusSRQ, BusEOI, BusNRFD, BusNDAC, BusDAV, BusATN};
    u8 bsr = readPagedIn(necOf(board), VN_GPIB_BSR);
    /* All eight lines can be read on this board, so every Valid flag is set from the start. */
    int status = ValidALL;
    int bit;
    for (bit = 0; bit < 8; ++bit)
        if (bsr & (1u << bit))
            status |= busBits[bit];
    return status;
}

/* Serves both the real line and the pseudo interrupt; irq is not used, as the board comes in
   through arg. */
gpib_irqreturn_t vn_gpib_interrupt(int irq, void *arg)
{
    gpib_board_t *board = arg;
    unsigned long flags = vnGpibOs_irqSave();
    gpib_irqreturn_t result = nec7210_interrupt(board, necOf(board));
    vnGpibOs_irqRestore(flags);
    return result;
}

int vn_gpib_load(struct module *owner)
{
    gpib_register_driver(&vn_gpib_interface, owner);
    return 0;
}

/* Counterpart of vn_gpib_load; it must name the same interface object that was registered. */
void vn_gpib_unload(void)
{
    gpib_unregister_driver(&vn_gpib_interface);
}
