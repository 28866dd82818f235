// SPDX-License-Identifier: GPL-2.0
/*
 * /dev/gpiomem for the test guests (an emulated Raspberry Pi 2 or 3 running
 * Debian's kernel, which has none): as the Pi's own kernel serves it,
 * mmap() maps the one page of the GPIO block, uncached, whatever offset the
 * caller asks for, and open() checks no capability, so the node's mode
 * and group (from udev) decide who may use it.
 *
 * phys=ADDR: the GPIO page's physical address; by default the device
 * tree's "brcm,bcm2835-gpio" node, else 0x3F200000.
 */
#include <linux/fs.h>
#include <linux/miscdevice.h>
#include <linux/mm.h>
#include <linux/module.h>
#include <linux/of.h>
#include <linux/of_address.h>

#define GPIOMEM_DEFAULT_PHYS 0x3F200000UL

static unsigned long phys;
module_param(phys, ulong, 0444);
MODULE_PARM_DESC(
    phys, "physical address of the GPIO block (0: from the device tree)");

static int gpiomem_open(struct inode *inode, struct file *file) {
    /* No capability check: access is decided by the node's mode. */
    return nonseekable_open(inode, file);
}

static int gpiomem_mmap(struct file *file, struct vm_area_struct *vma) {
    unsigned long size = vma->vm_end - vma->vm_start;

    /* One page only; vm_pgoff (the caller's offset) is ignored. */
    if (size > PAGE_SIZE)
        return -EINVAL;
    vma->vm_page_prot = pgprot_noncached(vma->vm_page_prot);
    return remap_pfn_range(vma, vma->vm_start, phys >> PAGE_SHIFT, size,
                           vma->vm_page_prot);
}

static const struct file_operations gpiomem_fops = {
    .owner = THIS_MODULE,
    .open = gpiomem_open,
    .mmap = gpiomem_mmap,
    .llseek = no_llseek,
};

static struct miscdevice gpiomem_dev = {
    .minor = MISC_DYNAMIC_MINOR,
    .name = "gpiomem",
    .fops = &gpiomem_fops,
    .mode = 0600, /* udev gives it group gpio, 0660 */
};

static unsigned long gpiomem_phys_from_dt(void) {
    struct device_node *np;
    struct resource res;
    unsigned long addr = 0;

    np = of_find_compatible_node(NULL, NULL, "brcm,bcm2835-gpio");
    if (np) {
        if (!of_address_to_resource(np, 0, &res))
            addr = res.start;
        of_node_put(np);
    }
    return addr;
}

static int __init gpiomem_init(void) {
    int ret;

    if (!phys)
        phys = gpiomem_phys_from_dt();
    if (!phys)
        phys = GPIOMEM_DEFAULT_PHYS;
    if (phys & ~PAGE_MASK) {
        pr_err("gpiomem: phys 0x%lx is not page aligned\n", phys);
        return -EINVAL;
    }
    ret = misc_register(&gpiomem_dev);
    if (ret)
        return ret;
    pr_info("gpiomem: /dev/gpiomem maps physical 0x%lx (%lu bytes)\n", phys,
            PAGE_SIZE);
    return 0;
}

static void __exit gpiomem_exit(void) { misc_deregister(&gpiomem_dev); }

module_init(gpiomem_init);
module_exit(gpiomem_exit);
MODULE_DESCRIPTION("The GPIO page as /dev/gpiomem, for test guests");
MODULE_LICENSE("GPL");
