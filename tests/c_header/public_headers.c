/* The public headers as a C host includes them: every record's offsets are checked as they
 * compile, under C99 (negative array sizes) and C11 (static assertions) alike, and the result
 * texts and the helper's declarations are usable from C. */
#include <gifflt.h>
#include <gifhost.h>

/* A declaration of each entry point's pointer type, so that they are compiled too. */
static FltInfoFunction const infoEntry = 0;
static FltLoadFunction const loadEntry = 0;
static FltSaveFunction const saveEntry = 0;
static FltCommentFunction const commentEntry = 0;

int gifflt_public_headers_compile(void);
int gifflt_public_headers_compile(void) {
    const char* text = fltResultText(GIFFLT_RESULT_BAD_FORMAT);
    RowCallback row = 0;
    GifHostPage page;
    page.width = GIFFLT_MAX_SIDE;
    return text != 0 && row == 0 && page.width > 0 && infoEntry == 0 && loadEntry == 0 &&
           saveEntry == 0 && commentEntry == 0;
}
