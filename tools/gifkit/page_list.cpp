/*
 * Expands page lists typed by the user into page numbers. splitValueAndPages cuts the text at the
 * first @ and hands the list to parsePageList, which cuts it at commas and checks every number
 * through parsePage. The first bad item ends the work, so the pages are complete only when the
 * result is true.
 */
#include "tools/gifkit/page_list.h"

#include "tools/gifkit/command_line.h"

namespace {

bool parsePage(const std::string& text, int pageCount, int& page, std::string& error) {
    long value = 0;
    if (!parseNumber(text, 1, 1L << 30, value)) {
        error = "'" + text + "' is not a page number";
        return false;
    }
    if (value > pageCount) {
        error = "page " + text + " is beyond the file, which has " + std::to_string(pageCount) +
                (pageCount == 1 ? " page" : " pages");
        return false;
    }
    page = static_cast<int>(value);
    return true;
}

}  // namespace

bool parsePageList(const std::string& text, int pageCount, std::vector<int>& pages,
                   std::string& error) {
    pages.clear();
    if (text.empty()) {
        error = "the list of pages is empty";
        return false;
    }
    size_t start = 0;
    // A trailing comma still yields a last, empty item for parsePage: with "1," start becomes 2,
    // which equals the size.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        const size_t dash = item.find('-');
        int first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!parsePage(item, pageCount, first, error)) return false;
            last = first;
        } else if (!parsePage(item.substr(0, dash), pageCount, first, error) ||
                   !parsePage(item.substr(dash + 1), pageCount, last, error)) {
            return false;
        }
        const int step = first <= last ? 1 : -1;
        // The end test follows the push so that last is included in either direction: 5-3 gives 5,
        // 4, 3, and a single page runs once.
        for (int page = first;; page += step) {
            pages.push_back(page);
            if (page == last) break;
        }
        start = end + 1;
    }
    return true;
}

bool splitValueAndPages(const std::string& text, int pageCount, std::string& value,
                        std::vector<int>& pages, std::string& error) {
    const size_t at = text.find('@');
    value = text.substr(0, at);
    if (at == std::string::npos) {
        pages.clear();
        for (int page = 1; page <= pageCount; ++page) pages.push_back(page);
        return true;
    }
    return parsePageList(text.substr(at + 1), pageCount, pages, error);
}
