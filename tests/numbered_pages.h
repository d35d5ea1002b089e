// Pages that say who appended them: for the tests of many writers appending to one file. The
// pixels of a page are a pattern that follows from its writer and its number alone, so a page in
// the file tells whose it is and whether it arrived whole, and a reader can tell a page that no
// writer wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "filter/records.h"
#include "filter/results.h"
#include "gif/write/gif_writer.h"
#include "tests/append_pages.h"
#include "tests/support/save_host.h"

namespace numbered_pages {

constexpr int kWidth = 16;
constexpr int kHeight = 4;
constexpr int kFirstWriter = 255;  // the writer of the page the file starts with

using PageId = std::pair<int, int>;  // writer, number

inline std::vector<uint8_t> pixelsOf(PageId id) {
    std::vector<uint8_t> pixels(kWidth * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(id.first * 31 + id.second * 7 + static_cast<int>(i) * 13);
    pixels[0] = static_cast<uint8_t>(id.first);
    pixels[1] = static_cast<uint8_t>(id.second);
    pixels[2] = static_cast<uint8_t>(id.second >> 8);
    return pixels;
}

// The page whose pixels these are, or nothing when no writer wrote them.
inline std::optional<PageId> idOf(const std::vector<uint8_t>& pixels) {
    if (pixels.size() != static_cast<size_t>(kWidth * kHeight)) return std::nullopt;
    const PageId id{pixels[0], pixels[1] | (pixels[2] << 8)};
    if (pixelsOf(id) != pixels) return std::nullopt;
    return id;
}

// Saves the page: a new file for the first writer, else appended. The result of fltSave.
inline int32_t savePage(const std::string& path, PageId id) {
    SaveHost host;
    host.setPage(kWidth, kHeight, 8, pixelsOf(id), rampPalette(256));
    SaveRequest request = makeSaveRequest(host, path.c_str());
    if (id.first != kFirstWriter) request.Options |= kOptionAppend;
    return gif::savePage(request);
}

// Every page the filter loads whole must be one a writer wrote; an empty string when so.
inline std::string strangePages(const append_pages::FilterView& view) {
    for (size_t i = 0; i < view.pages.size(); ++i) {
        if (view.pages[i].result == ResultOk && !idOf(view.pages[i].rows))
            return "page " + std::to_string(i + 1) + " was written by no one";
    }
    return "";
}

// The file holds the first page, then exactly the pages acknowledged, each once, in any order.
inline void expectExactly(const std::string& path, std::vector<PageId> acknowledged) {
    const append_pages::FilterView view = append_pages::viewThroughFilter(path);
    ASSERT_GE(view.pageCount, 1);
    std::vector<PageId> found;
    for (size_t i = 0; i < view.pages.size(); ++i) {
        ASSERT_EQ(view.pages[i].result, ResultOk) << "page " << i + 1;
        const std::optional<PageId> id = idOf(view.pages[i].rows);
        ASSERT_TRUE(id.has_value()) << "page " << i + 1 << " was written by no one";
        if (i == 0) {
            EXPECT_EQ(id->first, kFirstWriter);
        } else {
            found.push_back(*id);
        }
    }
    std::sort(found.begin(), found.end());
    std::sort(acknowledged.begin(), acknowledged.end());
    EXPECT_EQ(found.size(), acknowledged.size());
    std::vector<PageId> missing, extra;
    std::set_difference(acknowledged.begin(), acknowledged.end(), found.begin(), found.end(),
                        std::back_inserter(missing));
    std::set_difference(found.begin(), found.end(), acknowledged.begin(), acknowledged.end(),
                        std::back_inserter(extra));
    EXPECT_TRUE(missing.empty()) << missing.size() << " acknowledged pages missing";
    EXPECT_TRUE(extra.empty()) << extra.size() << " pages in the file that were not acknowledged";
}

}  // namespace numbered_pages
