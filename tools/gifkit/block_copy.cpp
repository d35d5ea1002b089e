/*
 * Makes a new GIF by copying the encoded pages of an existing one byte for byte, so that no
 * picture is decoded or compressed again; only the loop, comment and graphic control blocks around
 * the pages are written afresh. A StreamWalk of the source supplies each page's byte range and
 * control fields, and it should pass pagesCanBeCopied before copyPages relies on it.
 * leaveOutWhatSaysNothing uses both on a finished file: it works out which disposals and comments
 * are still needed, copies the pages into a temporary file, and puts that in place of the original
 * if it is smaller.
 */
#include "tools/gifkit/block_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "filter/results.h"
#include "gif/read/gif_format.h"
#include "tools/gifkit/output_files.h"

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Each sub-block is a length byte and up to 255 bytes of data, closed by a zero-length one: 600
// bytes become blocks of 255, 255 and 90, 604 bytes in all. Empty data gives the terminator alone.
void putSubBlocks(std::vector<uint8_t>& out, const std::string& data) {
    for (size_t at = 0; at < data.size(); at += 255) {
        const size_t length = std::min<size_t>(255, data.size() - at);
        out.push_back(static_cast<uint8_t>(length));
        out.insert(out.end(), data.begin() + at, data.begin() + at + length);
    }
    out.push_back(kBlockTerminator);
}

// The page's graphic control block with the delay and disposal given; none when every field
// is at its default (no delay, no disposal, no transparency, no user input), which readers
// take as the block's absence.
void putControl(std::vector<uint8_t>& out, const StreamWalk::PageHead& head,
                const CopiedPage& page) {
    // Only the disposal bits are replaced; the transparency and user input flags stay as the
    // source had them. A packed byte of 0x05 given disposal code 2 becomes 0x09.
    const uint8_t kept = head.hasControl ? head.control[kControlPackedAt] : 0;
    const int disposal = (disposalCode(page.disposal) & kDisposalMask) << kDisposalShift;
    const uint8_t packed =
        static_cast<uint8_t>((kept & ~(kDisposalMask << kDisposalShift)) | disposal);
    // A zero packed byte also means the transparency flag is clear, so the transparent index is
    // dropped with nothing lost.
    if (packed == 0 && page.delayCs == 0) return;
    const uint8_t transparent = head.hasControl ? head.control[kTransparentIndexAt] : 0;
    out.insert(out.end(), {kExtensionIntroducer, kGraphicControlLabel, kGraphicControlBytes, packed,
                           static_cast<uint8_t>(page.delayCs),
                           static_cast<uint8_t>(page.delayCs >> 8), transparent, kBlockTerminator});
}

// Replaces the contents of `bytes`; a read that comes up short counts as a failure.
bool readAt(std::FILE* file, long at, size_t count, std::vector<uint8_t>& bytes) {
    bytes.resize(count);
    return std::fseek(file, at, SEEK_SET) == 0 && std::fread(bytes.data(), 1, count, file) == count;
}

}  // namespace

// A walk that ended in an error still qualifies if it stopped after a page, but there must be at
// least one page, and a head with a non-empty byte range for each.
bool pagesCanBeCopied(const StreamWalk& walk) {
    if ((walk.result != ResultOk && !walk.endsAfterPage) || walk.pages == 0 ||
        walk.heads.size() != static_cast<size_t>(walk.pages))
        return false;
    return std::all_of(walk.heads.begin(), walk.heads.end(),
                       [](const StreamWalk::PageHead& head) { return head.end > head.start; });
}

// Expects a walk that pagesCanBeCopied accepts and at least one page, since the trailer goes out
// with the last. Pages may be left out, repeated or reordered through their numbers. On failure
// the partly written target stays at `path` for the caller to remove.
bool copyPages(const std::string& in, const StreamWalk& walk, const WriteSettings& settings,
               const std::vector<CopiedPage>& pages, const std::string& path, std::string& error) {
    File source(std::fopen(in.c_str(), "rb"), std::fclose);
    if (!source) {
        error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    File target(std::fopen(path.c_str(), "wb"), std::fclose);
    if (!target) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> out, bytes;
    if (!readAt(source.get(), 0, static_cast<size_t>(walk.screenEnd), bytes)) {
        error = "cannot read the logical screen of " + in;
        return false;
    }
    out = bytes;
    // Kept apart because each page read overwrites `bytes`, while the version is needed again at
    // the end.
    const std::vector<uint8_t> header = bytes;
    if (settings.loop) {
        out.insert(out.end(), {kExtensionIntroducer, kApplicationLabel, kApplicationIdBytes});
        out.insert(out.end(), kLoopApplication, kLoopApplication + kApplicationIdBytes);
        // The count is stored low byte first: 300 is written as 44, 1.
        out.insert(out.end(), {3, kLoopSubBlockId, static_cast<uint8_t>(settings.loopCount),
                               static_cast<uint8_t>(settings.loopCount >> 8), kBlockTerminator});
    }
    bool extensions = settings.loop;
    for (size_t k = 0; k < pages.size(); ++k) {
        const CopiedPage& page = pages[k];
        // Page numbers count from 1 and are not checked against the walk here.
        const StreamWalk::PageHead& head = walk.heads[static_cast<size_t>(page.number - 1)];
        // A page's own comment wins; the one in `settings` goes only before the first page
        // written.
        const std::string* comment = page.hasComment                 ? &page.comment
                                     : k == 0 && settings.hasComment ? &settings.comment
                                                                     : nullptr;
        // Growth past this size shows that a comment or control block was written, so the
        // comparison has to come before the page's own bytes are added.
        const size_t before = out.size();
        if (comment) {
            out.insert(out.end(), {kExtensionIntroducer, kCommentLabel});
            putSubBlocks(out, *comment);
        }
        putControl(out, head, page);
        extensions = extensions || out.size() > before || head.text;
        if (!readAt(source.get(), head.start, static_cast<size_t>(head.end - head.start), bytes)) {
            error = "cannot read page " + std::to_string(page.number) + " of " + in;
            return false;
        }
        out.insert(out.end(), bytes.begin(), bytes.end());
        // Written a few pages at a time, so that only a little is held.
        if (out.size() >= (1u << 20) || k + 1 == pages.size()) {
            if (k + 1 == pages.size()) out.push_back(kTrailer);
            if (std::fwrite(out.data(), 1, out.size(), target.get()) != out.size()) {
                error = std::string("cannot write ") + path + ": " + std::strerror(errno);
                return false;
            }
            out.clear();
        }
    }
    // The file's own version, unless the extensions written need the later one.
    const bool later = extensions && std::memcmp(header.data() + 3, "89a", 3) != 0;
    // The header may have been written long before, so the version is patched in place at offset
    // 3. The flush brings out buffered write errors while they can still be reported.
    if ((later && (std::fseek(target.get(), 3, SEEK_SET) != 0 ||
                   std::fwrite("89a", 1, 3, target.get()) != 3)) ||
        std::fflush(target.get()) != 0) {
        error = std::string("cannot write ") + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns true with the file untouched when it cannot be copied this way or the copy is no
// smaller; false means that making the copy or replacing the file failed.
bool leaveOutWhatSaysNothing(const std::string& path, const std::string& finalPath,
                             const WriteSettings& settings, std::string& error) {
    const StreamWalk walk = walkGifStream(path, true, true);
    if (!pagesCanBeCopied(walk) || walk.comments.size() != walk.heads.size()) return true;
    std::vector<uint8_t> screen;
    {
        File file(std::fopen(path.c_str(), "rb"), std::fclose);
        if (!file || !readAt(file.get(), 0, kHeaderBytes, screen)) return true;
    }
    const int screenWidth = screen[kScreenWidthAt] | screen[kScreenWidthAt + 1] << 8;
    const int screenHeight = screen[kScreenHeightAt] | screen[kScreenHeightAt + 1] << 8;
    // An opaque page from the top left corner that is at least as large as the screen paints over
    // every pixel left by the page before.
    const auto coversTheScreen = [&](const StreamWalk::PageHead& head) {
        return !head.text && !controlOf(head).transparent && head.left == 0 && head.top == 0 &&
               head.width >= screenWidth && head.height >= screenHeight;
    };
    std::vector<CopiedPage> pages(walk.heads.size());
    for (size_t i = 0; i < pages.size(); ++i) {
        const StreamWalk::PageHead& head = walk.heads[i];
        CopiedPage& page = pages[i];
        page.number = static_cast<int>(i + 1);
        const PageControl control = controlOf(head);
        page.delayCs = control.delayCs;
        page.disposal = control.disposal;
        // The last page's disposal shows only when the file loops, before the first again.
        const bool last = i + 1 == pages.size();
        // The modulo makes the first page the successor of the last: of three looping pages, the
        // third is judged by heads[0].
        if ((last && !settings.loop) || coversTheScreen(walk.heads[(i + 1) % pages.size()]))
            page.disposal = Disposal::None;
        // A page shows the last comment before it: one is written where it changes.
        page.hasComment = walk.comments[i] != (i == 0 ? std::string() : walk.comments[i - 1]);
        page.comment = walk.comments[i];
    }
    // Only the loop is passed on; comments come from the walk, page by page.
    WriteSettings loop;
    loop.loop = settings.loop;
    loop.loopCount = settings.loopCount;
    std::string tidied;
    if (!temporaryFileFor(finalPath, tidied, error)) return false;
    if (!copyPages(path, walk, loop, pages, tidied, error)) {
        removeTemporary(tidied);
        return false;
    }
    std::error_code failure;
    // file_size gives the largest possible value on failure, so a copy whose size cannot be read
    // never counts as smaller.
    if (std::filesystem::file_size(tidied, failure) < std::filesystem::file_size(path, failure) &&
        !failure)
        std::filesystem::rename(tidied, path, failure);
    removeTemporary(tidied);
    if (failure) error = "cannot replace " + path + ": " + failure.message();
    return !failure;
}
