/* Character devices, open files and poll tables. */
#ifndef HK_FS_H
#define HK_FS_H

#include <poll.h> /* POLLIN and the other poll bits */

#include "types.h"

HK_EXTERN_C_BEGIN

struct file;
struct poll_table_struct;
struct vm_area_struct;
struct wait_queue_head;

struct inode {
  kdev_t i_rdev;      /* major and minor of the node */
  u16 i_mode;         /* mode bits of the node file */
  u32 i_uid, i_gid;   /* owner of the node file */
};

/* Open modes in f_mode. */
#define FMODE_READ 1
#define FMODE_WRITE 2

struct file_operations {
  loff_t (*llseek)(struct file *, loff_t, int);
  long (*read)(struct file *, char *, size_t, loff_t *);
  long (*write)(struct file *, const char *, size_t, loff_t *);
  unsigned int (*poll)(struct file *, struct poll_table_struct *);
  int (*ioctl)(struct inode *, struct file *, unsigned int, unsigned long);
  int (*mmap)(struct file *, struct vm_area_struct *);
  int (*open)(struct inode *, struct file *);
  int (*release)(struct inode *, struct file *);
};

struct file {
  unsigned int f_mode;    /* FMODE_READ, FMODE_WRITE */
  unsigned int f_flags;   /* open flags (O_NONBLOCK is kept current) */
  loff_t f_pos;
  struct inode *f_inode;
  const struct file_operations *f_op;
  void *private_data;
};

/* Major 0 asks for a dynamic major; returns the major or a negative error. */
int register_chrdev(unsigned int major, const char *name, const struct file_operations *fops);
int unregister_chrdev(unsigned int major, const char *name);

/* Poll: a poll entry registers the caller on a wait queue. */
typedef struct poll_table_struct poll_table;
void poll_wait(struct file *filp, struct wait_queue_head *queue, poll_table *table);

HK_EXTERN_C_END

#endif
