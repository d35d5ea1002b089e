/*
 * Keeps one status line on standard error and rewrites it in place. The constructor starts a
 * ticker thread that redraws the line, while working threads raise an atomic counter through
 * advance(). One mutex guards the label, the stage's start and the drawn state. The destructor
 * joins the ticker before erasing, so the line cannot come back.
 */
#include "tools/gifkit/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tools/gifkit/text_format.h"

namespace {

// A second, or the milliseconds GIFKIT_PROGRESS_AFTER_MS gives (the tests show the bar at once).
std::chrono::milliseconds showAfter() {
    // Text that is not a number becomes 0 through atoi, which shows the bar from the start.
    const char* given = std::getenv("GIFKIT_PROGRESS_AFTER_MS");
    return std::chrono::milliseconds(given ? std::atoi(given) : 1000);
}

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

Progress::Progress(std::string label, int total)
    : label_(std::move(label)),
      total_(total),
      enabled_(isatty(STDERR_FILENO) == 1 && verbosity() != Verbosity::Quiet),
      showAfter_(showAfter()),
      start_(std::chrono::steady_clock::now()),
      stageStart_(start_) {
    if (!enabled_) return;
    // No lock is needed yet, as the ticker that shares this state has not been started.
    if (showAfter_.count() <= 0) draw(start_);
    ticker_ = std::thread([this] { tick(); });
}

Progress::~Progress() {
    if (ticker_.joinable()) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_one();
        ticker_.join();
    }
    finish();
}

void Progress::advance() { ++done_; }

void Progress::stage(std::string label, int total) {
    std::lock_guard<std::mutex> guard(lock_);
    label_ = std::move(label);
    total_ = total;
    done_ = 0;
    stageStart_ = std::chrono::steady_clock::now();
    if (enabled_ && stageStart_ - start_ >= showAfter_) draw(stageStart_);
}

void Progress::tick() {
    std::unique_lock<std::mutex> guard(lock_);
    // A timeout returns false and leads to a redraw; stopping_ returns true and ends the loop. The
    // lock is released during the wait, so stage() can get in.
    while (!wake_.wait_for(guard, kRedrawEvery, [this] { return stopping_; })) {
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ >= showAfter_) draw(now);
    }
}

void Progress::draw(std::chrono::steady_clock::time_point now) {
    constexpr int kWidth = 30;
    const double seconds = std::chrono::duration<double>(now - stageStart_).count();
    const int done = done_, total = total_;
    if (total > 0) {
        // Widened so that 30 * done cannot overflow an int; 7 of 20 gives 210 / 20 = 10 marks and
        // 20 blanks.
        const int filled = static_cast<int>(static_cast<long long>(kWidth) * done / total);
        std::fprintf(stderr, "\r%s [%.*s%*s] %d/%d %.1f s\033[K", label_.c_str(), filled,
                     "##############################", kWidth - filled, "", done, total, seconds);
    } else if (done > 0) {
        std::fprintf(stderr, "\r%s %d %.1f s\033[K", label_.c_str(), done, seconds);
    } else {
        std::fprintf(stderr, "\r%s %.1f s\033[K", label_.c_str(), seconds);
    }
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::finish() {
    std::lock_guard<std::mutex> guard(lock_);
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}
