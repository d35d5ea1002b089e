// The comment extension that belongs to page N.
#pragma once

#include <cstdint>

#include "filter/records.h"

namespace gif {

int32_t readComment(CommentRequest& request);

}  // namespace gif
