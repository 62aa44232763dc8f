// The DOS side's initial data (GET_INIT_DATA) and its other init requests.
#pragma once

#include <cstdint>
#include <string>

#include "request/qpx_packet.h"

// Header of the init-data record; strings follow, offsets count from its start.
struct InitDataHeader {
  uint16_t length;
  uint16_t str1;        // always 50
  uint16_t zero1;
  uint16_t str2;
  uint16_t zero2;
  uint16_t str3;
  uint16_t str4;
  uint16_t str5;
  uint16_t str6;
  uint16_t str7;
  uint16_t str8;
  uint8_t pers_drive;   // drive numbers minus 1
  uint8_t sdos_drive;
  uint8_t fixed_drive;  // 4
  uint8_t no_command;
  uint8_t no_display;
  uint8_t zero3;
  uint8_t initial_drive;
  uint8_t start_drive2;
  uint8_t start_drive3;
  uint8_t start_drive1;
  uint16_t lpt_timeout[3];
  uint16_t str9;
  uint16_t country;
  uint16_t codepage;
  uint16_t lpt_cmd[3];
};
static_assert(sizeof(InitDataHeader) == 50, "init-data header is 50 bytes");

constexpr int LPT_COMMAND_MAX = 80;

void get_init(const qpx_packet *request, qpx_packet *reply);
void other_init_data(const qpx_packet *request, qpx_packet *reply);
void set_lpt_timeouts(int t1, int t2, int t3);
int max_inside_drives();
// The spooler command of the configuration's LPT n token (1 to 3), or empty.
std::string lpt_command(int n);
