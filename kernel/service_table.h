// The table the test build's services dispatch through (kernel/kernel_testing.h).
#pragma once

#include "kernel/kernel_testing.h"

namespace kernel {

const KernelServices& activeServices();

}  // namespace kernel
