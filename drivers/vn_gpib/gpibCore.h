/* What vn_gpib needs of the GPIB core and its NEC 7210 chip library: the
 * board and interface records, the chip library's private record and
 * functions, driver registration, the pseudo interrupt and the line flags.
 * Declared here because the core's own headers are not part of this tree;
 * the symbols are resolved against gpib.symvers at build time and against
 * the core's modules at load time. */
#ifndef VN_GPIB_CORE_H
#define VN_GPIB_CORE_H

#include "vndbTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __KERNEL__
#include <linux/interrupt.h>
/* Declares the contract between a board driver and the GPIB core: the driver fills a
   gpib_interface with callbacks and registers it, and the core then calls them with a gpib_board.
   The driver keeps its own state behind the board's private_data, and the chip library's functions
   take the nec7210_priv record from there as an extra argument. The library reaches the hardware
   through the accessors and the mapped base in that record, so these must be set before its first
   call. The header serves kernel and user space builds alike, with plain types replacing the
   kernel's in the latter. */
typedef irqreturn_t gpib_irqreturn_t;
#else
#define __iomem
typedef int gpib_irqreturn_t;
#endif
/* arg is the cookie given when the handler was requested; vn_gpib passes the board. */
typedef gpib_irqreturn_t (*gpib_irq_handler_t)(int irq, void *arg);

typedef struct gpib_board gpib_board_t;
typedef struct gpib_interface gpib_interface_t;

typedef struct gpib_board_config {
    /* A bus address, not a pointer to dereference: vn_gpib reserves and maps it first and uses
       only the mapped result. */
    void *ibbase;       /* base address of the register window */
    unsigned int ibirq; /* interrupt line, 0 for none */
} gpib_board_config_t;

struct gpib_board {
    gpib_interface_t *interface;
    unsigned long status;
    /* Owned by the driver: vn_gpib's attach stores its allocated record here, and detach frees it
       and sets the field to NULL. */
    void *private_data;
    void *ibbase;
    unsigned int ibirq;
};

/* Callbacks receive only the board, whereas the chip library also wants its own record. This
   difference is why vn_gpib puts a small forwarding function in most of these fields. */
struct gpib_interface {
    const char *name;
    /* Returns 0 or a negative error code. In vn_gpib a failed attach can leave resources held,
       which detach then gives back. */
    int (*attach)(gpib_board_t *board, const gpib_board_config_t *config);
    void (*detach)(gpib_board_t *board);
    int (*read)(gpib_board_t *board, u8 *buffer, size_t length, int *end, size_t *bytes_read);
    int (*write)(gpib_board_t *board, u8 *buffer, size_t length, int send_eoi, size_t *bytes_written);
    int (*command)(gpib_board_t *board, u8 *buffer, size_t length, size_t *bytes_written);
    int (*take_control)(gpib_board_t *board, int synchronous);
    int (*go_to_standby)(gpib_board_t *board);
    void (*request_system_control)(gpib_board_t *board, int request_control);
    void (*interface_clear)(gpib_board_t *board, int assert);
    void (*remote_enable)(gpib_board_t *board, int enable);
    int (*enable_eos)(gpib_board_t *board, u8 eos_byte, int compare_8_bits);
    void (*disable_eos)(gpib_board_t *board);
    void (*parallel_poll_configure)(gpib_board_t *board, u8 configuration);
    int (*parallel_poll)(gpib_board_t *board, u8 *result);
    void (*parallel_poll_response)(gpib_board_t *board, int ist);
    /* Returns Valid and Bus flags combined: a Bus flag says something only if the Valid flag of
       the same line is set too. */
    int (*line_status)(const gpib_board_t *board);
    unsigned int (*update_status)(gpib_board_t *board, unsigned int clear_mask);
    int (*primary_address)(gpib_board_t *board, unsigned int address);
    int (*secondary_address)(gpib_board_t *board, unsigned int address, int enable);
    void (*serial_poll_response)(gpib_board_t *board, u8 status);
    u8 (*serial_poll_status)(gpib_board_t *board);
    unsigned int (*t1_delay)(gpib_board_t *board, unsigned int nano_sec);
    void (*return_to_local)(gpib_board_t *board);
    /* further fields of the core's record stay 0 */
    void *reserved[8];
};

/* The chip library's per-board record. */
struct nec7210_priv {
    /* NULL until the registers are mapped; vn_gpib's detach relies on this to decide whether there
       is a mapping and a region to release. */
    void __iomem *mmiobase;
    /* With the stride of 1 set by vn_gpib, registers 0 to 7 occupy exactly the 8 bytes of its
       region. */
    unsigned int offset; /* register stride */
    /* Called through the record, so a board can choose how its registers are accessed; vn_gpib
       installs the library's memory-mapped versions. */
    u8 (*read_byte)(struct nec7210_priv *priv, unsigned int register_num);
    void (*write_byte)(struct nec7210_priv *priv, u8 data, unsigned int register_num);
    unsigned long state;
    void *reserved[8];
};

/* Bus line flags of line_status. */
enum {
    /* Each Bus flag is its Valid flag shifted left by 8 bits, for example ValidREN 0x10 and BusREN
       0x1000, so one int holds both sets. */
    ValidDAV = 0x01, ValidNDAC = 0x02, ValidNRFD = 0x04, ValidIFC = 0x08,
    ValidREN = 0x10, ValidSRQ = 0x20, ValidATN = 0x40, ValidEOI = 0x80,
    ValidALL = 0xFF,
    BusDAV = 0x0100, BusNDAC = 0x0200, BusNRFD = 0x0400, BusIFC = 0x0800,
    BusREN = 0x1000, BusSRQ = 0x2000, BusATN = 0x4000, BusEOI = 0x8000
};

/* GPIB core */
struct module;
/* The interface is passed by pointer and must stay in place until it is unregistered; vn_gpib uses
   a global object. */
int gpib_register_driver(gpib_interface_t *interface, struct module *owner);
void gpib_unregister_driver(gpib_interface_t *interface);
/* Takes no cookie, unlike a real interrupt request. vn_gpib hands over the same handler as for its
   real line, which treats arg as the board. */
int gpib_request_pseudo_irq(gpib_board_t *board, gpib_irq_handler_t handler);
void gpib_free_pseudo_irq(gpib_board_t *board);

/* NEC 7210 chip library */
u8 nec7210_iomem_read_byte(struct nec7210_priv *priv, unsigned int register_num);
void nec7210_iomem_write_byte(struct nec7210_priv *priv, u8 data, unsigned int register_num);
void nec7210_board_reset(struct nec7210_priv *priv, const gpib_board_t *board);
void nec7210_board_online(struct nec7210_priv *priv, const gpib_board_t *board);
gpib_irqreturn_t nec7210_interrupt(gpib_board_t *board, struct nec7210_priv *priv);
/* From here on the functions mirror the callbacks of gpib_interface, with the chip record inserted
   after the board. */
int nec7210_read(gpib_board_t *board, struct nec7210_priv *priv, u8 *buffer, size_t length, int *end,
                 size_t *bytes_read);
int nec7210_write(gpib_board_t *board, struct nec7210_priv *priv, u8 *buffer, size_t length, int send_eoi,
                  size_t *bytes_written);
int nec7210_command(gpib_board_t *board, struct nec7210_priv *priv, u8 *buffer, size_t length,
                    size_t *bytes_written);
int nec7210_take_control(gpib_board_t *board, struct nec7210_priv *priv, int synchronous);
int nec7210_go_to_standby(gpib_board_t *board, struct nec7210_priv *priv);
void nec7210_request_system_control(gpib_board_t *board, struct nec7210_priv *priv, int request_control);
void nec7210_interface_clear(gpib_board_t *board, struct nec7210_priv *priv, int assert);
void nec7210_remote_enable(gpib_board_t *board, struct nec7210_priv *priv, int enable);
int nec7210_enable_eos(gpib_board_t *board, struct nec7210_priv *priv, u8 eos_byte, int compare_8_bits);
void nec7210_disable_eos(gpib_board_t *board, struct nec7210_priv *priv);
void nec7210_parallel_poll_configure(gpib_board_t *board, struct nec7210_priv *priv, u8 configuration);
int nec7210_parallel_poll(gpib_board_t *board, struct nec7210_priv *priv, u8 *result);
void nec7210_parallel_poll_response(gpib_board_t *board, struct nec7210_priv *priv, int ist);
unsigned int nec7210_update_status(gpib_board_t *board, struct nec7210_priv *priv, unsigned int clear_mask);
int nec7210_primary_address(const gpib_board_t *board, struct nec7210_priv *priv, unsigned int address);
int nec7210_secondary_address(const gpib_board_t *board, struct nec7210_priv *priv, unsigned int address,
                              int enable);
void nec7210_serial_poll_response(gpib_board_t *board, struct nec7210_priv *priv, u8 status);
u8 nec7210_serial_poll_status(gpib_board_t *board, struct nec7210_priv *priv);
unsigned int nec7210_t1_delay(gpib_board_t *board, struct nec7210_priv *priv, unsigned int nano_sec);
void nec7210_return_to_local(const gpib_board_t *board, struct nec7210_priv *priv);

#ifdef __cplusplus
}
#endif

#endif
