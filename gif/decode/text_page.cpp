#include "gif/decode/text_page.h"

#include "filter/results.h"
#include "host/kernel_services.h"

namespace gif {

// Placeholder until text pages are drawn: the page is refused and the file closed.
int32_t renderTextPage(LoadRequest&, ScanState&, int32_t handle) {
    kernelClose(handle);
    return ResultBadFormat;
}

}  // namespace gif
