// Runs a job for each of `count` items on up to `threads` threads; items are taken in order.
#pragma once

#include <functional>

void runParallel(int count, int threads, const std::function<void(int)>& job);

// The number of threads to use when the user gives none: the machine's cores.
int defaultThreadCount();
