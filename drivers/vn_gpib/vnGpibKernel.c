// SPDX-License-Identifier: GPL-2.0
/* vn_gpib on Linux: the OS layer of vnGpib.h and the module frame. */
#include <linux/module.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/interrupt.h>
#include <linux/irqflags.h>
#include <linux/delay.h>

#include "vnGpib.h"

// Maps each vnGpibOs function onto one kernel facility, so that the driver proper needs no kernel
// calls of its own. Loading the module registers the interface with the GPIB core, and unloading
// removes it. Allocation uses GFP_KERNEL and may sleep, so it must not be called from an interrupt
// handler.
void *vnGpibOs_zalloc(size_t size)
{
	return kzalloc(size, GFP_KERNEL);
}

void vnGpibOs_free(void *p)
{
	kfree(p);
}

int vnGpibOs_requestRegion(void *base, size_t size, const char *name)
{
	// The kernel returns NULL for an occupied range; this becomes -1, as callers expect 0 for
	// success.
	return request_mem_region((resource_size_t)(uintptr_t)base, size, name) ? 0 : -1;
}

void vnGpibOs_releaseRegion(void *base, size_t size)
{
	release_mem_region((resource_size_t)(uintptr_t)base, size);
}

void __iomem *vnGpibOs_map(void *base, size_t size)
{
	return ioremap((resource_size_t)(uintptr_t)base, size);
}

void vnGpibOs_unmap(void __iomem *mapped)
{
	iounmap(mapped);
}

int vnGpibOs_requestIrq(unsigned int irq, gpib_irq_handler_t handler, const char *name, void *cookie)
{
	return request_irq(irq, handler, 0, name, cookie);
}

void vnGpibOs_freeIrq(unsigned int irq, void *cookie)
{
	free_irq(irq, cookie);
}

unsigned long vnGpibOs_irqSave(void)
{
	unsigned long flags;

	// A macro that assigns to flags directly, hence the local variable.
	local_irq_save(flags);
	return flags;
}

void vnGpibOs_irqRestore(unsigned long flags)
{
	local_irq_restore(flags);
}

void vnGpibOs_udelay(unsigned int us)
{
	udelay(us);
}

void vnGpibOs_log(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}

static int __init vn_gpib_init(void)
{
	return vn_gpib_load(THIS_MODULE);
}

static void __exit vn_gpib_exit(void)
{
	vn_gpib_unload();
}

module_init(vn_gpib_init);
module_exit(vn_gpib_exit);

MODULE_LICENSE("GPL");
