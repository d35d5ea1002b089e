// A progress bar on standard error, drawn only when standard error is a terminal and only once
// the work has taken more than a second. It names the stage under way and counts its seconds,
// redrawn by a thread of its own, so that a stage that advances nothing still shows that it
// runs. Safe to advance from many threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class Progress {
  public:
    // `total` 0 means unknown: the bar shows a count only.
    Progress(std::string label, int total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance();
    // The next stage of the same work: its name and total, the count from 0; the second before
    // the bar shows counts from the start of the work.
    void stage(std::string label, int total);
    void finish();  // erases the bar

  private:
    void tick();
    void draw(std::chrono::steady_clock::time_point now);  // with `lock_` held

    std::string label_;
    std::atomic<int> total_;
    bool enabled_;
    bool drawn_ = false;
    bool stopping_ = false;
    std::atomic<int> done_{0};
    std::chrono::milliseconds showAfter_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point stageStart_;
    std::thread ticker_;
};
