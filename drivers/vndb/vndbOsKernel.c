// SPDX-License-Identifier: GPL-2.0
/* vndbDriver on Linux: the OS layer of vndbOs.h, the ten SPI drivers, the
 * character device and the module frame. Everything else is the plain C
 * core shared with the user-space tests. */
#include <linux/module.h>
#include <linux/init.h>
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/spinlock.h>
#include <linux/timer.h>
#include <linux/jiffies.h>
#include <linux/delay.h>
#include <linux/ktime.h>
#include <linux/timekeeping.h>
#include <linux/math64.h>
#include <linux/fs.h>
#include <linux/device.h>
#include <linux/sysfs.h>

#include "vndbDriver.h"

#ifndef VNDB_COMPILED_ON
#error "the build passes VNDB_COMPILED_ON"
#endif

/* ---- devices: an OS device is the slot's spi_device ---- */

static struct spi_device *spiOf(struct vndbOs_device *dev)
{
	return (struct spi_device *)dev;
}

static struct vndbOs_device *osDevice(struct spi_device *spi)
{
	return (struct vndbOs_device *)spi;
}

const char *vndbOs_deviceName(struct vndbOs_device *dev)
{
	return spiOf(dev)->modalias;
}

int vndbOs_deviceChipSelect(struct vndbOs_device *dev)
{
	return spiOf(dev)->chip_select;
}

void vndbOs_setDriverData(struct vndbOs_device *dev, struct vndbBoard *board)
{
	spi_set_drvdata(spiOf(dev), board);
}

struct vndbBoard *vndbOs_driverData(struct vndbOs_device *dev)
{
	return spi_get_drvdata(spiOf(dev));
}

/* ---- memory, locks, busy words ---- */

void *vndbOs_zalloc(size_t size)
{
	return kzalloc(size, GFP_KERNEL);
}

// GFP_ATOMIC never sleeps, so this fits code that holds a vndbOs_lock, but it fails sooner when
// memory is short.
void *vndbOs_zallocAtomic(size_t size)
{
	return kzalloc(size, GFP_ATOMIC);
}

void vndbOs_free(void *p)
{
	kfree(p);
}

struct vndbOs_lock {
	spinlock_t lock;
};

struct vndbOs_lock *vndbOs_lockCreate(void)
{
	struct vndbOs_lock *l = kzalloc(sizeof(*l), GFP_KERNEL);

	if (l)
		spin_lock_init(&l->lock);
	return l;
}

void vndbOs_lockDestroy(struct vndbOs_lock *lock)
{
	kfree(lock);
}

// The flags are the caller's earlier interrupt state and must go back unchanged to vndbOs_unlock.
// The holder must not sleep.
unsigned long vndbOs_lock(struct vndbOs_lock *lock)
{
	unsigned long flags;

	spin_lock_irqsave(&lock->lock, flags);
	return flags;
}

void vndbOs_unlock(struct vndbOs_lock *lock, unsigned long flags)
{
	spin_unlock_irqrestore(&lock->lock, flags);
}

// Returns 1 to the one caller that changes the word from 0 to 1, and 0 when it was already taken;
// it does not wait.
int vndbOs_tryTake(int *word)
{
	return cmpxchg(word, 0, 1) == 0;
}

void vndbOs_release(int *word)
{
	// Release order makes writes done while the word was held visible to the next caller whose
	// vndbOs_tryTake succeeds.
	smp_store_release(word, 0);
}

/* ---- clocks ---- */

u64 vndbOs_ticks(void)
{
	// The 64-bit jiffies count does not wrap on 32-bit machines as plain jiffies would; 1239 ms
	// give tick 123.
	return div_u64(jiffies64_to_msecs(get_jiffies_64()), 10);
}

u64 vndbOs_monotonicUs(void)
{
	return div_u64(ktime_get_ns(), 1000);
}

void vndbOs_wallClock(long *sec, long *usec)
{
	struct timespec64 ts;

	ktime_get_real_ts64(&ts);
	*sec = (long)ts.tv_sec;
	*usec = ts.tv_nsec / 1000;
}

void vndbOs_sleepMs(unsigned int ms)
{
	msleep(ms);
}

/* ---- timers ---- */

struct vndbOs_timer {
	struct timer_list timer;
	vndbOs_timerFn fn;
	void *ctx;
};

static void timerExpired(struct timer_list *t)
{
	struct vndbOs_timer *timer = from_timer(timer, t, timer);

	timer->fn(timer->ctx);
}

struct vndbOs_timer *vndbOs_timerCreate(vndbOs_timerFn fn, void *ctx)
{
	struct vndbOs_timer *t = kzalloc(sizeof(*t), GFP_KERNEL);

	if (!t)
		return NULL;
	t->fn = fn;
	t->ctx = ctx;
	timer_setup(&t->timer, timerExpired, 0);
	return t;
}

/* Ticks are 10 ms whatever HZ is. */
void vndbOs_timerArm(struct vndbOs_timer *timer, u32 ticks)
{
	// A pending timer is moved to the new expiry, not queued twice. 3 ticks are 30 ms, which at HZ
	// 250 is 7.5 jiffies and rounds up to 8.
	mod_timer(&timer->timer, jiffies + msecs_to_jiffies(ticks * 10));
}

void vndbOs_timerDestroy(struct vndbOs_timer *timer)
{
	// The wait must come before kfree, since a running timerExpired still reads fn and ctx. Do not
	// call this from the timer's own callback or with a lock held that the callback takes: it
	// would wait for itself.
	del_timer_sync(&timer->timer);
	kfree(timer);
}

/* ---- SPI messages ---- */

struct vndbOs_msg {
	struct spi_message message;
	struct spi_transfer delay;
	struct spi_transfer command;
	struct spi_transfer reply;
	vndbOs_completeFn fn;
	void *ctx;
};

// One allocation holds the message and its transfers, so one kfree releases them. The buffers are
// not copied: tx and rx stay the caller's and must outlive each exchange.
struct vndbOs_msg *vndbOs_msgCreate(u8 *tx, u16 txLen, u8 *rx, u16 rxLen, const char **failed)
{
	struct vndbOs_msg *m = kzalloc(sizeof(*m), GFP_KERNEL);

	if (!m) {
		*failed = "delay";
		return NULL;
	}
	spi_message_init(&m->message);
	// A transfer without buffers moves no bytes; it comes first so that its delay, 500 us until
	// vndbOs_msgSetTimings changes it, passes between chip select and the first clocked byte.
	m->delay.delay.value = 500;
	m->delay.delay.unit = SPI_DELAY_UNIT_USECS;
	spi_message_add_tail(&m->delay, &m->message);
	// With txLen 0 the message is just delay and reply. vndbOs_msgSetTimings still writes the
	// command fields then, without effect, because that transfer is not in the list.
	if (txLen) {
		m->command.tx_buf = tx;
		m->command.len = txLen;
		m->command.delay.value = 2000;
		m->command.delay.unit = SPI_DELAY_UNIT_USECS;
		spi_message_add_tail(&m->command, &m->message);
	}
	m->reply.rx_buf = rx;
	m->reply.len = rxLen;
	spi_message_add_tail(&m->reply, &m->message);
	return m;
}

void vndbOs_msgDestroy(struct vndbOs_msg *msg)
{
	kfree(msg);
}

void vndbOs_msgSetTimings(struct vndbOs_msg *msg, u16 csDelayUs, u16 replyDelayUs, u32 txHz, u32 rxHz)
{
	msg->delay.delay.value = csDelayUs;
	msg->command.delay.value = replyDelayUs;
	msg->command.speed_hz = txHz;
	msg->reply.speed_hz = rxHz;
}

int vndbOs_spiSync(struct vndbOs_device *dev, struct vndbOs_msg *msg)
{
	msg->message.complete = NULL;
	return spi_sync(spiOf(dev), &msg->message);
}

// Runs in the SPI core's completion context, which may be an interrupt, so fn must not sleep.
static void messageComplete(void *context)
{
	struct vndbOs_msg *msg = context;

	msg->fn(msg->ctx, msg->message.status);
}

int vndbOs_spiAsync(struct vndbOs_device *dev, struct vndbOs_msg *msg, vndbOs_completeFn fn, void *ctx)
{
	// The callback fields are set before spi_async because the completion can run before that call
	// returns. A return of 0 means queued only; the exchange's result reaches fn later. Message
	// and buffers must stay until then.
	msg->fn = fn;
	msg->ctx = ctx;
	msg->message.complete = messageComplete;
	msg->message.context = msg;
	return spi_async(spiOf(dev), &msg->message);
}

/* ---- log sink ---- */

void vndbOs_log(int level, const char *word, const char *text)
{
	static const char *const prefixes[] = {KERN_CRIT, KERN_ERR, KERN_WARNING, KERN_NOTICE, KERN_INFO, KERN_DEBUG};

	// Level 3 picks KERN_NOTICE; level 7 or -1 gets an empty prefix instead of indexing outside
	// the array.
	printk("%sVNDB Driver%s: %s", (level >= 0 && level <= 5) ? prefixes[level] : "", word, text);
}

void vndbOs_vlogRaw(const char *fmt, va_list ap)
{
	vprintk(fmt, ap);
}

char *vndbOs_vasprintf(const char *fmt, va_list ap)
{
	return kvasprintf(GFP_ATOMIC, fmt, ap);
}

/* ---- attribute files ---- */

struct vndbOs_file {
	struct device_attribute da;
	struct device *dev;
	const struct vndbAttr *attr;
	struct vndbBoard *board;
};

static ssize_t fileShow(struct device *dev, struct device_attribute *da, char *buf)
{
	struct vndbOs_file *f = container_of(da, struct vndbOs_file, da);

	return f->attr->show(f->board, buf);
}

static ssize_t fileStore(struct device *dev, struct device_attribute *da, const char *buf, size_t count)
{
	struct vndbOs_file *f = container_of(da, struct vndbOs_file, da);

	return f->attr->store(f->board, buf, count);
}

struct vndbOs_file *vndbOs_fileCreate(struct vndbOs_device *dev, const struct vndbAttr *attr,
				      struct vndbBoard *board, int *error)
{
	struct vndbOs_file *f = kzalloc(sizeof(*f), GFP_KERNEL);

	if (!f) {
		*error = -ENOMEM;
		return NULL;
	}
	sysfs_attr_init(&f->da.attr);
	f->da.attr.name = attr->name;
	f->da.attr.mode = attr->mode;
	f->da.show = attr->show ? fileShow : NULL;
	f->da.store = attr->store ? fileStore : NULL;
	// These are set before device_create_file, since user space can open the file as soon as it
	// exists. Only the pointer to attr is kept, so the attribute table must outlive the file.
	f->dev = &spiOf(dev)->dev;
	f->attr = attr;
	f->board = board;
	*error = device_create_file(f->dev, &f->da);
	if (*error) {
		kfree(f);
		return NULL;
	}
	return f;
}

void vndbOs_fileRemove(struct vndbOs_file *file)
{
	// Removal waits for show and store calls still running, so the memory can be freed right after
	// it. A handler must therefore not remove its own file this way.
	device_remove_file(file->dev, &file->da);
	kfree(file);
}

int vndbOs_emit(char *buf, const char *fmt, ...)
{
	va_list ap;
	int n;

	va_start(ap, fmt);
	// vscnprintf returns the bytes stored, not the length of the uncut text, so the result stays
	// within the sysfs page.
	n = vscnprintf(buf, PAGE_SIZE, fmt, ap);
	va_end(ap);
	return n;
}

/* ---- character device ---- */

static int charOpen(struct inode *inode, struct file *file)
{
	struct vndbOs_device *dev = file->private_data;
	int rc = vndb_charOpen(iminor(inode), dev != NULL, &dev);

	if (!rc)
		file->private_data = dev;
	return rc;
}

static int charRelease(struct inode *inode, struct file *file)
{
	vndb_charRelease(file->private_data);
	return 0;
}

static long charIoctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return vndb_charIoctl(cmd);
}

static const struct file_operations s_fops = {
	.owner = THIS_MODULE,
	.open = charOpen,
	.release = charRelease,
	.unlocked_ioctl = charIoctl,
};

int vndbOs_registerCharDev(unsigned int major, const char *name)
{
	int rc = register_chrdev(major, name, &s_fops);

	// Asked for major 0, register_chrdev returns the major it chose, a positive number; callers
	// here see just 0 or a negative error.
	return rc < 0 ? rc : 0;
}

void vndbOs_unregisterCharDev(unsigned int major, const char *name)
{
	unregister_chrdev(major, name);
}

/* ---- SPI drivers ---- */

static int spiProbe(struct spi_device *spi)
{
	return vndb_probe(osDevice(spi));
}

static void spiRemove(struct spi_device *spi)
{
	vndb_remove(osDevice(spi));
}

static struct spi_driver s_drivers[VNDB_SLOT_COUNT];

// index must be below VNDB_SLOT_COUNT. The name is not copied and must stay valid until the driver
// is unregistered.
int vndbOs_registerSpiDriver(unsigned int index, const char *name)
{
	struct spi_driver *d = &s_drivers[index];

	d->driver.name = name;
	d->probe = spiProbe;
	d->remove = spiRemove;
	return spi_register_driver(d);
}

void vndbOs_unregisterSpiDriver(unsigned int index)
{
	spi_unregister_driver(&s_drivers[index]);
}

// A nonzero return ends the search, so the first device bound to the driver is taken.
static int anyDevice(struct device *dev, const void *data)
{
	return 1;
}

struct vndbOs_device *vndbOs_findDevice(unsigned int index)
{
	struct device *dev = driver_find_device(&s_drivers[index].driver, NULL, NULL, anyDevice);

	if (!dev)
		return NULL;
	/* driver_find_device took a reference: the caller keeps it until
	 * vndbOs_putDevice, so the device cannot go while it is used. */
	return osDevice(to_spi_device(dev));
}

void vndbOs_getDevice(struct vndbOs_device *dev)
{
	get_device(&spiOf(dev)->dev);
}

void vndbOs_putDevice(struct vndbOs_device *dev)
{
	put_device(&spiOf(dev)->dev);
}

/* ---- module ---- */

module_param_named(global_trace, vndb_globalTraceMask, ushort, 0644);
MODULE_PARM_DESC(global_trace, "Bit 0: Full bus probe failure trace.");

// A nonzero result makes the module load fail, and vndbDriver_exit is then not run.
static int __init vndbDriver_init(void)
{
	return vndb_moduleLoad(VNDB_COMPILED_ON);
}

static void __exit vndbDriver_exit(void)
{
	vndb_moduleUnload();
}

module_init(vndbDriver_init);
module_exit(vndbDriver_exit);

MODULE_LICENSE("GPL");
MODULE_VERSION(VNDB_DRIVER_VERSION);
MODULE_DESCRIPTION("Velnor Instruments Daughter Board Driver");
MODULE_AUTHOR("Velnor Instruments");
