/* An example host of the GIF filter: appends a page to a GIF file, or makes a new file of one
 * page when there is none.
 *
 *     append_page FILE.gif [COMMENT]
 *
 * The new page covers the logical screen and has the file's depth and global palette, so that
 * it is appended; its pixels are diagonal stripes of every colour: index (x / 4 + y / 4) modulo
 * the number of colours. A new file is 64 by 48 pixels with four colours. Prints the number of
 * pages before and after:
 *     FILE.gif: 3 pages, 64x48 at 2 bits per pixel; appended page 4
 * Exit status 0 on success. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gifhost.h>

/* What the page to add takes from the file: its screen, depth and palette. */
typedef struct FileShape {
    int32_t pages; /* 0: no readable file, a new one is made */
    FileInfoRecord info;
} FileShape;

static void readShape(const char* path, FileShape* shape) {
    GifHostFile* file = NULL;
    memset(shape, 0, sizeof *shape);
    if (gifhostOpen(path, &file) != GIFFLT_RESULT_OK) return;
    if (gifhostLocate(file, 1, &shape->info) != GIFFLT_RESULT_OK ||
        gifhostPageCount(file, &shape->pages) != GIFFLT_RESULT_OK)
        shape->pages = 0;
    gifhostClose(file);
}

static int32_t countPages(const char* path) {
    GifHostFile* file = NULL;
    int32_t pages = 0;
    if (gifhostOpen(path, &file) == GIFFLT_RESULT_OK &&
        gifhostPageCount(file, &pages) != GIFFLT_RESULT_OK)
        pages = 0;
    gifhostClose(file);
    return pages;
}

int main(int argc, char** argv) {
    FileShape shape;
    GifHostPage* page;
    uint8_t* pixels;
    int32_t x, y, colors, result, after;

    if (argc < 2) {
        fprintf(stderr, "usage: append_page FILE.gif [COMMENT]\n");
        return 2;
    }
    if (!gifhostFilter()) {
        fprintf(stderr, "%s\n", gifhostFilterError());
        return 1;
    }
    readShape(argv[1], &shape);

    /* The page record holds a whole palette: kept off the stack. */
    page = (GifHostPage*)calloc(1, sizeof *page);
    if (!page) return 1;
    if (shape.pages > 0 && shape.info.ScreenWidth > 0 && shape.info.ScreenHeight > 0) {
        page->width = shape.info.ScreenWidth;
        page->height = shape.info.ScreenHeight;
        page->bitsPerPixel = shape.info.BitsPerPixel;
        memcpy(page->palette, shape.info.Palette, sizeof page->palette);
    } else {
        page->width = 64;
        page->height = 48;
        page->bitsPerPixel = 2;
        page->palette[1].Red = 255;
        page->palette[2].Green = 255;
        page->palette[3].Blue = 255;
        page->loop = 1; /* a new file loops endlessly */
    }
    colors = 1 << page->bitsPerPixel;
    pixels = (uint8_t*)malloc((size_t)page->width * (size_t)page->height);
    if (!pixels) {
        free(page);
        return 1;
    }
    for (y = 0; y < page->height; ++y)
        for (x = 0; x < page->width; ++x)
            pixels[(size_t)y * (size_t)page->width + (size_t)x] =
                (uint8_t)((x / 4 + y / 4) % colors);
    page->pixels = pixels;
    page->stride = page->width;
    page->delayMs = 100;
    if (argc > 2) {
        page->comment = (const uint8_t*)argv[2];
        page->commentLength = (int32_t)strlen(argv[2]);
    }

    result = gifhostSave(argv[1], page, shape.pages > 0);
    after = result == GIFFLT_RESULT_OK ? countPages(argv[1]) : 0;
    if (result == GIFFLT_RESULT_OK) {
        printf("%s: %ld pages, %ldx%ld at %ld bits per pixel; %s page %ld\n", argv[1],
               (long)shape.pages, (long)page->width, (long)page->height, (long)page->bitsPerPixel,
               shape.pages > 0 ? "appended" : "made a new file with", (long)after);
    } else {
        fprintf(stderr, "%s: %s (%ld)\n", argv[1], gifhostResultText(result), (long)result);
    }
    free(pixels);
    free(page);
    return result == GIFFLT_RESULT_OK ? 0 : 1;
}
