// The pages of a file in the order of a page list, though they can only be read from the first
// to the last: a list that never goes back takes each page as it is read; any other list has
// the pages it names put aside in a temporary file and read back in its order. Either way only
// one page is held in memory at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One page's bytes, with its number in the file; the bytes may be moved out. False stops.
using NumberedPageTaker =
    std::function<bool(int number, std::vector<uint8_t>& bytes, std::string& error)>;
// Gives every page of the file, in the file's order, to the taker.
using PageReader = std::function<bool(const NumberedPageTaker& take, std::string& error)>;

// Gives `take` the pages `order` names (repeats included), in that order.
bool pagesInOrder(const std::vector<int>& order, const PageReader& read,
                  const NumberedPageTaker& take, std::string& error);
