/* vn_gpib: the NAT7210 board interface "vn_gpib" of the GPIB core. Plain C;
 * kernel calls go through the small layer below. */
#ifndef VN_GPIB_H
#define VN_GPIB_H

#include "gpibCore.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VN_GPIB_REGION_SIZE 8
#define VN_GPIB_AUXMR 5       /* auxiliary mode register */
#define VN_GPIB_VSR 3         /* version status, paged in */
#define VN_GPIB_BSR 7         /* bus status, paged in */
#define VN_GPIB_PAGE_IN 0x50
#define VN_GPIB_CLOCK_8MHZ 0x28

/* Per board: the chip library's record and the interrupt line held. */
struct vn_gpib_priv {
    struct nec7210_priv nec;
    unsigned int irq;
};

extern gpib_interface_t vn_gpib_interface;

int vn_gpib_attach(gpib_board_t *board, const gpib_board_config_t *config);
void vn_gpib_detach(gpib_board_t *board);
int vn_gpib_line_status(const gpib_board_t *board);
gpib_irqreturn_t vn_gpib_interrupt(int irq, void *arg);
int vn_gpib_load(struct module *owner);
void vn_gpib_unload(void);

/* OS layer */
void *vnGpibOs_zalloc(size_t size);
void vnGpibOs_free(void *p);
int vnGpibOs_requestRegion(void *base, size_t size, const char *name);
void vnGpibOs_releaseRegion(void *base, size_t size);
void __iomem *vnGpibOs_map(void *base, size_t size);
void vnGpibOs_unmap(void __iomem *mapped);
int vnGpibOs_requestIrq(unsigned int irq, gpib_irq_handler_t handler, const char *name, void *cookie);
void vnGpibOs_freeIrq(unsigned int irq, void *cookie);
unsigned long vnGpibOs_irqSave(void);
void vnGpibOs_irqRestore(unsigned long flags);
void vnGpibOs_udelay(unsigned int us);
void vnGpibOs_log(const char *fmt, ...);

#ifdef __cplusplus
}
#endif

#endif
