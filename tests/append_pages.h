// Pages for the tests of failed appends: a three-page animation made by the writer, the page
// appended to it, and the file as the filter shows it to a host.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "gif/write/gif_writer.h"
#include "tests/page_session.h"
#include "tests/support/save_host.h"
#include "tests/support/test_files.h"

namespace append_pages {

using Bytes = std::vector<uint8_t>;

struct PageToSave {
    int width, height;
    uint32_t seed;
    int paletteShift;  // 0: the ramp palette of the first page, else a shifted one (a local table)
};

inline std::vector<Rgb3> shiftedPalette(int shift) {
    std::vector<Rgb3> colors = rampPalette(256);
    for (Rgb3& color : colors) color[0] = static_cast<uint8_t>(color[0] + shift);
    return colors;
}

// Saves one 8-bit page of noise, as a new file or appended. The host may fail its nth row fetch.
inline int32_t savePageTo(const std::string& path, const PageToSave& page, bool append,
                          int failFetchAt = 0) {
    SaveHost host;
    host.setPage(page.width, page.height, 8,
                 noiseIndices(static_cast<size_t>(page.width) * page.height, 8, page.seed),
                 shiftedPalette(page.paletteShift));
    host.failFetchAt = failFetchAt;
    host.fetchFailure = -66;
    const std::string text = "page " + std::to_string(page.seed);
    host.comment.Text = reinterpret_cast<const uint8_t*>(text.data());
    host.comment.Length = static_cast<int32_t>(text.size());
    SaveRequest request = makeSaveRequest(host, path.c_str());
    if (append) {
        request.Options |= kOptionAppend;
    } else {
        request.Flags |= kSaveLoop;
    }
    return gif::savePage(request);
}

inline const PageToSave kAnimation[3] = {{60, 40, 11, 0}, {60, 40, 12, 0}, {50, 30, 13, 9}};
inline const PageToSave kAppended = {100, 40, 14, 5};  // about 20 packets and a local table

inline Bytes threePageAnimation() {
    TempFile file;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(savePageTo(file.path(), kAnimation[i], i > 0), ResultOk);
    return readFileBytes(file.path());
}

// The file as the filter shows it to a host: every page located and loaded through the module.
struct FilterView {
    int32_t pageCount = 0;
    std::vector<reliability::LoadedPage> pages;
};

inline FilterView viewThroughFilter(const std::string& path) {
    FilterView view;
    reliability::PageSession session(path);
    for (int32_t page = 1;; ++page) {
        if (session.locate(page) != ResultOk || session.info.PageNumber < page) break;
        view.pageCount = page;
        view.pages.push_back(session.load(8, true));
    }
    return view;
}

inline void expectSameView(const FilterView& actual, const FilterView& expected,
                           const std::string& what) {
    ASSERT_EQ(actual.pageCount, expected.pageCount) << what;
    for (size_t i = 0; i < expected.pages.size(); ++i) {
        EXPECT_EQ(actual.pages[i].result, expected.pages[i].result) << what << ", page " << i + 1;
        EXPECT_EQ(actual.pages[i].rows, expected.pages[i].rows) << what << ", page " << i + 1;
    }
}

}  // namespace append_pages
