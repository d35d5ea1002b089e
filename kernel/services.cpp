// The exported services and host extras. The shipped kernel calls its implementations
// directly; the test build (IMGKERNEL_TESTING) goes through the table in force, which a test
// may replace (service_table.cpp).

// The module exports the services and the extras, nothing else (the rest is built hidden);
// the filter's header declares the services without any export mark.
#if !defined(_WIN32)
#pragma GCC visibility push(default)
#endif
#include "host/kernel_services.h"
#if !defined(_WIN32)
#pragma GCC visibility pop
#endif
#include "kernel/builtin.h"
#include "kernel/kernel_control.h"

#if defined(IMGKERNEL_TESTING)
#include "kernel/service_table.h"
#define KERNEL_IMPLEMENTATION(field, implementation) kernel::activeServices().field
#else
#define KERNEL_IMPLEMENTATION(field, implementation) implementation
#endif

#define KERNEL_DEFINE_SERVICE(name, number, Name, field, result, params, args, implementation) \
    result KERNEL_CALL name params { return KERNEL_IMPLEMENTATION(field, implementation) args; }
// The extras are never replaced, not even in the test build.
#define KERNEL_DEFINE_EXTRA(name, number, Name, field, result, params, args, implementation) \
    result KERNEL_CALL name params { return implementation args; }

extern "C" {
KERNEL_SERVICES(KERNEL_DEFINE_SERVICE)
KERNEL_HOST_EXTRAS(KERNEL_DEFINE_EXTRA)
}
