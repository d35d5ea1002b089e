// A host's session with one GIF file, for the reliability tests: the open handle and holder
// that fltInfo needs, loads of the located page with every row captured (or handed to a
// checker, for pages too large to keep); the save side is the test support's SaveHost.
// Everything goes through the loaded module, as the imaging kernel calls it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "host/kernel_services.h"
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
  public:
    explicit PageSession(const std::string& fileName) : fileName_(fileName) {
        std::memset(&holder, 0, sizeof holder);
        std::memset(&info, 0, sizeof info);
        handle_ = kernelOpen(fileName_.c_str(), kOpenReadOnly, kPermissionRead);
    }
    ~PageSession() {
        release();
        if (handle_ >= 0) kernelClose(handle_);
    }
    PageSession(const PageSession&) = delete;
    PageSession& operator=(const PageSession&) = delete;

    bool isOpen() const { return handle_ >= 0; }

    // fltInfo for `page` with the holder set as a host sets it; a success makes the reported
    // page the kept one. `info` receives the answer.
    int32_t locate(int32_t page) {
        InfoRequest request;
        std::memset(&request, 0, sizeof request);
        request.FileHandle = handle_;
        request.Info = &info;
        request.PageNumber = page;
        request.Holder = &holder;
        holder.CachedPage = cachedPage_;
        holder.TargetPage = page;
        const int32_t result = filterModule().info(&request);
        cachedPage_ = result == ResultOk ? info.PageNumber : 0;
        return result;
    }

    // fltLoad of the located page into a bitmap of the page's size at `bits` per pixel. Each
    // row goes to `checker` when one is given, else into the outcome's rows. `answer` gives
    // the callback's result for the n-th row handed over (from 0); 1 when not given.
    LoadedPage load(int32_t bits, bool directRows,
                    std::function<void(int32_t row, const uint8_t* bytes)> checker = nullptr,
                    std::function<int32_t(size_t)> answer = nullptr) {
        LoadedPage page;
        BitmapRecord bitmap;
        std::memset(&bitmap, 0, sizeof bitmap);
        bitmap.Width = info.Width;
        bitmap.Height = info.Height;
        bitmap.BitsPerPixel = bits;
        // Rows rounded up to 4 bytes, worked out here so that the host's own sizing is never
        // among the kernel calls a test makes fail.
        bitmap.BytesPerLine = storedRowBytes(info.Width, bits);
        Capture capture{&page, packedRowBytes(info.Width, bits), info.Height, std::move(checker),
                        std::move(answer)};
        if (!capture.checker)
            page.rows.assign(capture.rowBytes * static_cast<size_t>(info.Height), 0xEE);

        LoadRequest request;
        std::memset(&request, 0, sizeof request);
        request.FileName = fileName_.c_str();
        request.Bitmap = &bitmap;
        request.Callback = &PageSession::receive;
        request.CallbackArg = 0x5151;
        request.DirectRows = directRows ? 1 : 0;
        request.UserData = static_cast<int32_t>(reinterpret_cast<uintptr_t>(&capture));
        request.Holder = &holder;
        page.result = filterModule().load(&request);
        return page;
    }

    // Releases the kept record, as the host does when it is done with the file.
    void release() {
        kernelFree(holder.State);
        holder.State = nullptr;
        cachedPage_ = 0;
    }

    PageStateHolder holder;
    FileInfoRecord info;

  private:
    struct Capture {
        LoadedPage* page;
        size_t rowBytes;
        int32_t height;
        std::function<void(int32_t, const uint8_t*)> checker;
        std::function<int32_t(size_t)> answer;
    };

    static int32_t KERNEL_CALL receive(int32_t userData, BitmapRecord*, uint8_t* row, int32_t flags,
                                       int32_t index, int32_t count, int32_t arg) {
        Capture& capture =
            *reinterpret_cast<Capture*>(static_cast<uintptr_t>(static_cast<uint32_t>(userData)));
        if (count != 1 || arg != 0x5151 || index < 0 || index >= capture.height) return -1000;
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

    std::string fileName_;
    int32_t handle_ = -1;
    int32_t cachedPage_ = 0;
};

}  // namespace reliability
