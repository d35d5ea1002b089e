/* An example host of the GIF filter: lists the pages of a GIF file and writes each page's own
 * pixels (not composed onto the screen) as a picture file: PPM when the page has no transparent
 * colour, PAM with an alpha channel when it has one.
 *
 *     list_pages FILE.gif [OUTPUT_FOLDER]
 *
 * One line for the file, then one per page:
 *     FILE.gif: 3 pages, screen 64x48, loop endless
 *     page 1: 64x48 at 0,0, delay 80 ms, disposal 1, transparent 0, 8 colours, comment 5 bytes -> DIR/page-1.pam
 * Exit status 0 when every page loaded, 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gifhost.h>

/* One loaded page: one palette index per pixel, and the page's colours. */
typedef struct Picture {
    uint8_t* indices;
    int32_t width;
    int32_t height;
    PaletteEntry palette[GIFFLT_PALETTE_ENTRIES];
    int32_t colorCount;
    int transparentIndex; /* -1: none */
} Picture;

static int writePicture(const char* path, const Picture* picture) {
    const int alpha = picture->transparentIndex >= 0;
    FILE* out = fopen(path, "wb");
    int32_t x, y;
    if (!out) return 0;
    if (alpha) {
        fprintf(out, "P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
                (long)picture->width, (long)picture->height);
    } else {
        fprintf(out, "P6\n%ld %ld\n255\n", (long)picture->width, (long)picture->height);
    }
    for (y = 0; y < picture->height; ++y) {
        for (x = 0; x < picture->width; ++x) {
            const uint8_t index = picture->indices[(size_t)y * (size_t)picture->width + (size_t)x];
            /* An index beyond the page's colours shows black, as most readers show it. */
            const PaletteEntry black = {0, 0, 0, 0};
            const PaletteEntry* color =
                index < picture->colorCount ? &picture->palette[index] : &black;
            fputc(color->Red, out);
            fputc(color->Green, out);
            fputc(color->Blue, out);
            if (alpha) fputc(index == picture->transparentIndex ? 0 : 255, out);
        }
    }
    return fclose(out) == 0;
}

/* Locates and loads page `number` at one byte per pixel; returns the load's result. */
static int32_t loadPicture(GifHostFile* file, int32_t number, FileInfoRecord* info,
                           BitmapRecord* bitmap, Picture* picture) {
    int32_t result;
    memset(info, 0, sizeof *info);
    result = gifhostLocate(file, number, info);
    if (result != GIFFLT_RESULT_OK) return result;
    picture->width = info->Width;
    picture->height = info->Height;
    picture->indices = (uint8_t*)malloc((size_t)info->Width * (size_t)info->Height + 1);
    if (!picture->indices) return GIFFLT_RESULT_NO_MEMORY;
    if (info->Width == 0 || info->Height == 0) {
        memset(bitmap, 0, sizeof *bitmap);
        result = GIFFLT_RESULT_OK; /* a page of no pixels has nothing to load */
    } else {
        result = gifhostLoad(file, 8, picture->indices, info->Width, bitmap);
    }
    if (result != GIFFLT_RESULT_OK) return result;
    picture->colorCount = gifhostPalette(bitmap, picture->palette);
    if (picture->colorCount < 0) picture->colorCount = 0;
    picture->transparentIndex =
        (bitmap->Flags & GIFFLT_BITMAP_TRANSPARENT) ? (int)(bitmap->TransparentColor & 0xFF) : -1;
    return GIFFLT_RESULT_OK;
}

static void describeFile(const char* path, int32_t pages, const FileInfoRecord* first) {
    if (pages > 0)
        printf("%s: %ld pages", path, (long)pages);
    else
        printf("%s: pages not counted (the file breaks off)", path);
    printf(", screen %ldx%ld", (long)first->ScreenWidth, (long)first->ScreenHeight);
    if (first->Flags & GIFFLT_INFO_HAS_LOOP) {
        if (first->LoopCount == 0)
            printf(", loop endless");
        else
            printf(", loop %ld", (long)first->LoopCount);
    }
    printf("\n");
}

int main(int argc, char** argv) {
    const char* folder = argc > 2 ? argv[2] : ".";
    GifHostFile* file = NULL;
    FileInfoRecord info;
    int32_t pages = 0, number, result;
    int status = 0;

    if (argc < 2) {
        fprintf(stderr, "usage: list_pages FILE.gif [OUTPUT_FOLDER]\n");
        return 2;
    }
    result = gifhostOpen(argv[1], &file);
    if (result == GIFFLT_RESULT_OK) {
        memset(&info, 0, sizeof info);
        result = gifhostLocate(file, 1, &info);
    }
    if (result != GIFFLT_RESULT_OK) {
        fprintf(
            stderr, "%s: %s (%ld)\n", argv[1],
            result == GIFHOST_RESULT_NO_FILTER ? gifhostFilterError() : gifhostResultText(result),
            (long)result);
        gifhostClose(file);
        return 1;
    }
    /* A file that breaks off has no count: its pages are listed until the first that fails. */
    if (gifhostPageCount(file, &pages) != GIFFLT_RESULT_OK) pages = 0;
    describeFile(argv[1], pages, &info);

    for (number = 1; pages == 0 || number <= pages; ++number) {
        Picture picture;
        BitmapRecord bitmap;
        char path[4096];
        int32_t comment;
        memset(&picture, 0, sizeof picture);
        result = loadPicture(file, number, &info, &bitmap, &picture);
        if (result == GIFFLT_RESULT_OK && info.PageNumber < number) {
            free(picture.indices); /* past the last page */
            break;
        }
        if (result != GIFFLT_RESULT_OK) {
            printf("page %ld: %s (%ld)\n", (long)number, gifhostResultText(result), (long)result);
            free(picture.indices);
            status = 1;
            if (pages == 0) break;
            continue;
        }
        comment = gifhostComment(argv[1], number, NULL, 0);
        snprintf(path, sizeof path, "%s/page-%ld.%s", folder, (long)number,
                 picture.transparentIndex >= 0 ? "pam" : "ppm");
        printf("page %ld: %ldx%ld at %ld,%ld, delay %lu ms, disposal %ld", (long)number,
               (long)info.Width, (long)info.Height, (long)bitmap.Left, (long)bitmap.Top,
               (unsigned long)bitmap.Delay, (long)bitmap.Disposal);
        if (picture.transparentIndex >= 0) printf(", transparent %d", picture.transparentIndex);
        printf(", %ld colours", (long)picture.colorCount);
        if (comment > 0) printf(", comment %ld bytes", (long)comment);
        printf(" -> %s\n", path);
        if (!writePicture(path, &picture)) {
            fprintf(stderr, "cannot write %s\n", path);
            status = 1;
        }
        free(picture.indices);
    }
    gifhostClose(file);
    return status;
}
