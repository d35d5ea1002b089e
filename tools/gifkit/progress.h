// A progress bar on standard error, drawn only when standard error is a terminal and only once
// the work has taken more than a second. Safe to advance from many threads.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

class Progress {
  public:
    // `total` 0 means unknown: the bar shows a count only.
    Progress(std::string label, int total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance();
    void restart(int total);  // the total once it is known; the count starts again
    void finish();            // erases the bar

  private:
    void draw(int done);

    std::string label_;
    std::atomic<int> total_;
    bool enabled_;
    bool drawn_ = false;
    std::atomic<int> done_{0};
    std::mutex lock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
};
