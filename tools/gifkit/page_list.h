// Lists of page numbers as the user writes them: "1-3,7" (ranges and single pages), "5-1"
// (a range backwards), "1,1,2" (repeats), in the order written.
#pragma once

#include <string>
#include <vector>

// Numbers from 1 to `pageCount`; a page beyond the file is an error that names it.
bool parsePageList(const std::string& text, int pageCount, std::vector<int>& pages,
                   std::string& error);

// "VALUE" for every page, or "VALUE@LIST" for some: the value's text and the pages it is for
// (every page when no list is given).
bool splitValueAndPages(const std::string& text, int pageCount, std::string& value,
                        std::vector<int>& pages, std::string& error);
