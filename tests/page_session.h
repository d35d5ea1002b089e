// A host's session with one GIF file, for the reliability tests: the host helper's open file
// (its handle and the holder that fltInfo needs), loads of the located page with every row
// captured (or handed to a checker, for pages too large to keep); the save side is the test
// support's SaveHost. Everything goes through the loaded module, as the imaging kernel calls it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "host/kernel_services.h"
#include "gifhost.h"
#include "tests/support/filter_module.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/rows.h"
#include "tests/support/save_host.h"

namespace reliability {

struct LoadedPage {
    int32_t result = 0;
    std::vector<int32_t> order;  // row indices in the order they were handed over
    std::vector<int32_t> flags;
    std::vector<uint8_t> rows;  // packed rows by row index (when no checker is given)
};

class PageSession {
    // First, so that the public members below can refer to them.
    std::string fileName_;
    GifHostFile* file_;
    PageStateHolder emptyHolder_{};  // the holder of a file that did not open

    static GifHostFile* open(const std::string& fileName) {
        GifHostFile* file = nullptr;
        return gifhostOpen(fileName.c_str(), &file) == ResultOk ? file : nullptr;
    }

  public:
    explicit PageSession(const std::string& fileName)
        : fileName_(fileName), file_(open(fileName_)) {
        std::memset(&info, 0, sizeof info);
    }
    ~PageSession() { gifhostClose(file_); }
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    bool isOpen() const { return file_ != nullptr; }

    // fltInfo for `page` through the host helper, which sets the holder as a host sets it; a
    // success makes the reported page the kept one. `info` receives the answer.
    int32_t locate(int32_t page) { return gifhostLocate(file_, page, &info); }

    // fltLoad of the located page into a bitmap of the page's size at `bits` per pixel. Each
    // row goes to `checker` when one is given, else into the outcome's rows. `answer` gives
    // the callback's result for the n-th row handed over (from 0); 1 when not given.
    LoadedPage load(int32_t bits, bool directRows,
                    std::function<void(int32_t row, const uint8_t* bytes)> checker = nullptr,
                    std::function<int32_t(size_t)> answer = nullptr) {
        LoadedPage page;
        Capture capture{&page, packedRowBytes(info.Width, bits), std::move(checker),
                        std::move(answer)};
        if (!capture.checker)
            page.rows.assign(capture.rowBytes * static_cast<size_t>(info.Height), 0xEE);
        page.result = gifhostLoadRows(file_, bits, directRows ? 1 : 0, &PageSession::receive,
                                      &capture, nullptr);
        return page;
    }

    // Releases the kept record, as the host does when it is done with the file.
    void release() { gifhostRelease(file_); }

    PageStateHolder& holder = file_ ? *gifhostHolder(file_) : emptyHolder_;
    FileInfoRecord info;

  private:
    struct Capture {
        LoadedPage* page;
        size_t rowBytes;
        std::function<void(int32_t, const uint8_t*)> checker;
        std::function<int32_t(size_t)> answer;
    };

    static int32_t receive(void* context, const uint8_t* row, int32_t index, int32_t flags) {
        Capture& capture = *static_cast<Capture*>(context);
        const size_t handedOver = capture.page->order.size();
        capture.page->order.push_back(index);
        capture.page->flags.push_back(flags);
        if (capture.checker) {
            capture.checker(index, row);
        } else {
            std::memcpy(capture.page->rows.data() + static_cast<size_t>(index) * capture.rowBytes,
                        row, capture.rowBytes);
        }
        return capture.answer ? capture.answer(handedOver) : 1;
    }
};

}  // namespace reliability
