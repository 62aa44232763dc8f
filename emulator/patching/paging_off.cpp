#include "paging_off.h"

void EnablePagingOffPatch() {}
