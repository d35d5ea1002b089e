// Calling convention and module boundary of the filter, the kernel and the host callbacks: the
// public interface's definition (include/gifflt/abi.h), seen from C++.
#pragma once

#include <cstdint>

#include "include/gifflt/abi.h"
