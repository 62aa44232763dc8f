/*
 * Translates host errors to Winsock codes through a table indexed by errno, so 11 becomes 10035.
 * init_unix_err must run first: until then the table holds zeros, and an error below 256 would
 * come back as 0, success.
 */
#include "wsa_errors.h"

#include <cstdint>

#include "netbrio_abi.h"
#include "vxllog.h"

namespace {
constexpr int kTableSize = 256;
int16_t table[kTableSize];

constexpr struct {
  uint8_t host;
  int16_t wsa;
} kCodes[] = {
    {0, 0},        {11, 10035},  {12, 10035},  {23, 10024},  {24, 10024},  {32, 10053},  {36, 10014},
    {64, 10050},   {65, 10050},  {71, 10022},  {88, 10038},  {90, 10040},  {91, 10041},  {92, 10042},
    {93, 10043},   {94, 10044},  {95, 10045},  {96, 10046},  {97, 10047},  {98, 10048},  {99, 10049},
    {100, 10050},  {101, 10051}, {102, 10052}, {103, 10053}, {104, 10054}, {105, 10055}, {106, 10056},
    {107, 10057},  {110, 10060}, {111, 10061}, {112, 10064}, {113, 10065}, {114, 10037}, {115, 10036},
};
}  // namespace

void init_unix_err() {
  // -1 marks unknown numbers, since 0 is a real entry.
  for (int16_t &code : table) code = -1;
  for (const auto &c : kCodes) table[c.host] = c.wsa;
}

int errno_xlate(int err) {
  if (err >= WSA_BASE) return err;
  if (err >= 0 && err < kTableSize && table[err] >= 0) return table[err];
  debug_printf("Unknown Unix error %d\n", err);
  return WSAEINVAL;
}
