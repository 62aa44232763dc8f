// The instruction trace's view of a VxD service call (trace build; the
// release build has neither the name table nor the trace): INT 20h followed
// by the service's double word (VxD id in the high 16 bits, service index in
// the low 15), named from the VxD service name table.
#pragma once

#include <stdint.h>

// The name of service number (id << 16 | index) into out: "<VxD> service
// <index>" for a service of a VxD in the table (which holds the VxDs' ids and
// service counts but not the services' names), else "Unknown Call". Empty in
// the release build.
void wdbVxdServiceName(uint32_t service, char* out, uint32_t size);
// At an INT 20h at offset address of CS: when its five bytes lie within the
// code segment, "   VxdCall: <service>: <name>".
void wnVxdCallTrace(uint32_t address);
