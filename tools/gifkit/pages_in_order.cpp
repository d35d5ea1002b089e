/*
 * Delivers chosen pages to a taker, driving a reader that hands over pages in file order. An
 * ascending order is served while the reader runs; any other order takes two steps, the first
 * recording where each wanted page lies in a spool file, the second seeking to those places. In
 * both cases a false from the taker ends the work and its error text reaches the caller.
 */
#include "tools/gifkit/pages_in_order.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace {

using SpoolFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The pages the list names, written one after another into an unnamed temporary file, which
// goes when it is closed.
bool spoolPages(std::FILE* spool, const std::set<int>& wanted, const PageReader& read,
                std::map<int, std::pair<long, size_t>>& where, std::string& error) {
    return read(
        [&](int number, std::vector<uint8_t>& bytes, std::string& failure) {
            // Returning true passes over an unwanted page and keeps the reader going; false would
            // stop the whole reading.
            if (!wanted.count(number)) return true;
            const long at = std::ftell(spool);
            if (at < 0 || std::fwrite(bytes.data(), 1, bytes.size(), spool) != bytes.size()) {
                failure = "cannot set page " + std::to_string(number) +
                          " aside in a temporary file (is the disk full?)";
                return false;
            }
            where[number] = {at, bytes.size()};
            return true;
        },
        error);
}

}  // namespace

bool pagesInOrder(const std::vector<int>& order, const PageReader& read,
                  const NumberedPageTaker& take, std::string& error) {
    if (std::is_sorted(order.begin(), order.end())) {
        size_t next = 0;
        return read(
            [&](int number, std::vector<uint8_t>& bytes, std::string& failure) {
                // Repeats stand side by side in a sorted list, so one page may be taken several
                // times. With 1,1,3, page 1 is taken twice, page 2 matches nothing and page 3
                // once.
                while (next < order.size() && order[next] == number) {
                    ++next;
                    const bool again = next < order.size() && order[next] == number;
                    // The taker may move the bytes out, so it gets a copy while the same page is
                    // still due again, and the original the last time.
                    std::vector<uint8_t> copy = again ? bytes : std::vector<uint8_t>{};
                    if (!take(number, again ? copy : bytes, failure)) return false;
                }
                return true;
            },
            error);
    }
    SpoolFile spool(std::tmpfile(), std::fclose);
    if (!spool) {
        error = "cannot make a temporary file to put pages aside";
        return false;
    }
    std::map<int, std::pair<long, size_t>> where;
    // The set drops repeats: for 3,1,3 two pages are spooled, and page 3 is read back twice.
    if (!spoolPages(spool.get(), std::set<int>(order.begin(), order.end()), read, where, error))
        return false;
    std::vector<uint8_t> bytes;
    for (int number : order) {
        const auto found = where.find(number);
        if (found == where.end()) continue;  // the file ended before it
        // Sized anew for each page, since the taker may have emptied the vector.
        bytes.resize(found->second.second);
        if (std::fseek(spool.get(), found->second.first, SEEK_SET) != 0 ||
            std::fread(bytes.data(), 1, bytes.size(), spool.get()) != bytes.size()) {
            error = "cannot read page " + std::to_string(number) + " back from a temporary file";
            return false;
        }
        if (!take(number, bytes, error)) return false;
    }
    return true;
}
