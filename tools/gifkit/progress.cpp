#include "tools/gifkit/progress.h"

#include <unistd.h>

#include <cstdio>

#include "tools/gifkit/text_format.h"

Progress::Progress(std::string label, int total)
    : label_(std::move(label)),
      total_(total),
      enabled_(isatty(STDERR_FILENO) == 1 && verbosity() != Verbosity::Quiet),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { finish(); }

void Progress::advance() {
    const int done = ++done_;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100) && done != total_) return;
    lastDraw_ = now;
    draw(done);
}

void Progress::restart(int total) {
    std::lock_guard<std::mutex> guard(lock_);
    total_ = total;
    done_ = 0;
}

void Progress::draw(int done) {
    constexpr int kWidth = 30;
    if (total_ > 0) {
        const int total = total_;
        const int filled = static_cast<int>(static_cast<long long>(kWidth) * done / total);
        std::fprintf(stderr, "\r%s [%.*s%*s] %d/%d", label_.c_str(), filled,
                     "##############################", kWidth - filled, "", done, total);
    } else {
        std::fprintf(stderr, "\r%s %d", label_.c_str(), done);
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
