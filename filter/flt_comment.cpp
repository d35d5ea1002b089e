// fltComment: the text of the comment extension that belongs to page N.
#include "filter/entry_points.h"
#include "gif/read/comment_reader.h"

extern "C" int32_t KERNEL_CALL fltComment(CommentRequest* request) {
    return gif::readComment(*request);
}
