// Device attachments: the configuration's devices and the "+a"/"-a" items of
// the command line turned into the three attach buffers.
#pragma once

#include <cstddef>
#include <string>

struct VexalDriveDef;

constexpr size_t DEV_BUF_SIZE = 1024;
constexpr size_t SVR_BUF_SIZE = 2046;
constexpr size_t MOUSE_BUF_SIZE = 128;

extern char dev_attach[DEV_BUF_SIZE];
extern char svr_attach[SVR_BUF_SIZE];
extern char mouse_attach[MOUSE_BUF_SIZE];

// A buffer being filled: the text and its size.
struct AttachBuf {
  char *text;
  size_t size;
};

void clear_attach_buffers();
// Consumes the attach list (changed in place).
void do_devstr(char *list);
void resolve_devstr(char *list);
void do_config(AttachBuf dev, AttachBuf svr, AttachBuf mouse);
void strip_negative_items(char *list);
void no_dups(char *buffer);

// One attachment (attach_spec.cpp).
void saveit(const std::string &side1, const std::string &side2, const std::string &flags, AttachBuf buf,
            const std::string &token1, const std::string &token2);
int parse_svrattach(std::string &side1, const std::string &side2, const std::string &token1,
                    const std::string &token2);
// Expansion of a token: 'r', 'v', 'd', 'f', or 'u' when it does not fit.
char token_attach_spec(const char *name, char wanted, std::string &out);
const char *token_class_name(int devclass);
void add_device(AttachBuf buf, const char *name, int devclass);
int add_lpt(AttachBuf buf, const char *name, bool first_port);
void build_drive(AttachBuf buf, const VexalDriveDef &drive, char letter);
void build_cdrom(AttachBuf buf, const VexalDriveDef &drive, char letter);

struct DirectSpec {
  long ports[48][2];
  long mem[48][2];
  int irq[15];
  int dma[15];
};
// 0 or 1 (error) for one side of a direct specification.
int parse_direct_side(const std::string &side, DirectSpec &spec);
int parse_hex_ranges(const std::string &text, long (*table)[2], int max);
int parse_dec_list(const std::string &text, int *list);
bool ranges_differ(const long (*a)[2], const long (*b)[2], int max);
