/* The GIF filter's public interface: its records, entry points, result codes and the kernel
 * services a host calls. C99 and C++; 32-bit x86 only. The host guide (docs/host-guide.md)
 * gives the calls in order and who owns what. */
#ifndef GIFFLT_H
#define GIFFLT_H

#include "gifflt/abi.h"
#include "gifflt/entry_points.h"
#include "gifflt/kernel.h"
#include "gifflt/records.h"
#include "gifflt/results.h"

#endif
