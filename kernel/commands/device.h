// The "Vexal" character device: entry points and the minor map.
#pragma once

#include <hk/fs.h>

extern const file_operations vexal_fops;

int vxlopen(inode* node, file* filp);
int vxlclose(inode* node, file* filp);
int vxlioctl(inode* node, file* filp, unsigned int request, unsigned long argument);
int vxlmmap(file* filp, vm_area_struct* vma);
