#include "tools/gifkit/lossy_lzw.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "tools/gifkit/encoded_size.h"
#include "tools/gifkit/frame_canvas.h"
#include "tools/gifkit/parallel.h"

namespace {

constexpr int kCodeLimit = 4096;  // codes of at most 12 bits, as the encoder writes them
constexpr int16_t kNoCode = -1;

// Which entries may stand in for which: close[wanted * 256 + other], with the distance squared
// so that the nearest candidate wins. Entries beyond the palette, and the transparent one, never
// stand in for a colour.
struct Neighbours {
    std::vector<int32_t> distance;  // -1: too far
    // For each entry, the few nearest others within the bound, the nearest first: the other
    // indices a string may start with where strings are short.
    std::vector<std::vector<uint8_t>> nearest;
    int32_t at(int wanted, int other) const { return distance[wanted * 256 + other]; }
};
constexpr size_t kStartCandidates = 6;

Neighbours neighboursOf(const std::vector<Rgba>& palette, int transparentIndex, double bound) {
    Neighbours close{std::vector<int32_t>(256 * 256, -1), {}};
    const int count = static_cast<int>(std::min<size_t>(palette.size(), 256));
    const double limit = bound * bound;
    for (int a = 0; a < count; ++a)
        for (int b = 0; b < count; ++b) {
            if (a == transparentIndex || b == transparentIndex) continue;
            const int dr = palette[a][0] - palette[b][0], dg = palette[a][1] - palette[b][1],
                      db = palette[a][2] - palette[b][2];
            const int32_t squared = dr * dr + dg * dg + db * db;
            if (squared <= limit) close.distance[a * 256 + b] = squared;
        }
    close.nearest.resize(256);
    for (int a = 0; a < count; ++a) {
        std::vector<uint8_t>& list = close.nearest[a];
        for (int b = 0; b < count; ++b)
            if (b != a && close.at(a, b) >= 0) list.push_back(static_cast<uint8_t>(b));
        std::sort(list.begin(), list.end(),
                  [&](uint8_t x, uint8_t y) { return close.at(a, x) < close.at(a, y); });
        if (list.size() > kStartCandidates) list.resize(kStartCandidates);
    }
    return close;
}

// The bits of the codes the encoder writes for the strings the search settles on, counted as
// the encoder packs them: each code at the width of the moment, which grows once the next code
// no longer fits and returns to the initial width after a clear code.
struct CodeCount {
    int initialBits = 0, width = 0, maxCode = 0, nextCode = 0, firstFree = 0;
    bool clearPending = false;
    uint64_t bits = 0;

    void start(int minCodeSize) {
        initialBits = width = minCodeSize + 1;
        maxCode = (1 << width) - 1;
        nextCode = firstFree = (1 << minCodeSize) + 2;
        pack();  // the clear code: every page's data begins with one
    }
    void pack() {
        bits += static_cast<uint64_t>(width);
        if (nextCode <= maxCode && !clearPending) return;
        if (clearPending) {
            width = initialBits;
            clearPending = false;
        } else {
            ++width;
        }
        maxCode = width == 12 ? kCodeLimit : (1 << width) - 1;
    }
    void cleared() {
        clearPending = true;
        nextCode = firstFree;
        pack();  // the clear code
    }
    // The page's image data: the minimum code size, sub-blocks of at most 254 bytes each after
    // its count, and the terminator.
    size_t bytes() const {
        const size_t packed = static_cast<size_t>((bits + 7) / 8);
        return 1 + packed + (packed + 253) / 254 + 1;
    }
};

// The encoder's string table as a tree: every code's children, each the code of the string
// one index longer, linked from the first. It grows and is cleared exactly as the encoder's,
// so the strings found here are the strings the encoder will find, and the codes it writes
// are counted as they are settled.
//
// One way the encoder's hashed table differs: the string "0 0" hashes to slot 0, and where
// another string already took that slot it lands further on, where a later string's probe may
// overwrite it and the table forgets it. Only a string whose prefix is its index times 16
// takes slot 0 first; where one comes before "0 0" in a generation, the count may be off and
// the page is measured by the encoder itself.
struct StringTree {
    int16_t firstChild[kCodeLimit];
    int16_t nextSibling[kCodeLimit];
    uint8_t lastIndex[kCodeLimit];
    uint8_t firstIndex[kCodeLimit];  // the index a string begins with
    int16_t prefixOf[kCodeLimit];    // the string one index shorter
    int nextCode = 0;
    int firstFree = 0;  // the clear code + 2
    CodeCount written;
    bool slotZeroTaken = false;  // by a string other than "0 0" in this generation
    bool countUncertain = false;

    void clear() {
        std::fill_n(firstChild, kCodeLimit, kNoCode);
        nextCode = firstFree;
        slotZeroTaken = false;
    }
    // The encoder writes `prefix` and stores the string `prefix` + `index`, or clears the table
    // when it is full (as it does on the code after its last); false when it cleared.
    bool add(int prefix, uint8_t index) {
        written.pack();
        if (nextCode >= kCodeLimit) {
            clear();
            written.cleared();
            return false;
        }
        if (prefix == index * 16) {
            if (index != 0)
                slotZeroTaken = true;
            else if (slotZeroTaken)
                countUncertain = true;
        }
        const int code = nextCode++;
        ++written.nextCode;
        lastIndex[code] = index;
        prefixOf[code] = static_cast<int16_t>(prefix);
        firstIndex[code] = static_cast<uint8_t>(firstOf(prefix));
        nextSibling[code] = firstChild[prefix];
        firstChild[prefix] = static_cast<int16_t>(code);
        return true;
    }
    int firstOf(int code) const { return code < firstFree ? code : firstIndex[code]; }
};

// The best run of pixels, from pixel `from`, that the stored strings below `node` can show
// within the bound: a search over the children whose indices are close enough to each pixel's
// own, of at most kSearchBudget nodes. A run scores its length less the cost of its error:
// kErrorCost pixels of run for a pixel moved by the whole bound, so that a slightly longer run
// does not buy much error (squared, as PSNR counts it). `best` gets the codes of the run.
constexpr int kSearchBudget = 500;
constexpr double kErrorCost = 2;
// A string may start in another colour than its first pixel's only where the strings written
// lately are shorter than this on average. On noise a moved first pixel opens much longer
// strings (a sixth fewer bytes at the same PSNR); where strings are long (smooth photographs,
// flat pictures) it buys less run than its error costs, and on flat pictures it is scattered
// noise for a few bytes.
constexpr double kShortString = 6;
constexpr double kLengthWeight = 1.0 / 32;  // of the newest string in the running mean

struct RunSearch {
    const uint8_t* wanted;
    size_t pixels;
    const Neighbours& close;
    const StringTree& tree;
    int transparentIndex;
    const int32_t* seeThrough;  // per pixel, the distance of what shows through; null: none
    const int16_t* still;       // per pixel, kMoves or what it keeps (lossy_lzw.h); null: none
    const uint8_t* flat;        // per pixel, 1 inside a flat run: it keeps its own index
    int budget = 0;
    std::vector<int16_t> path, best;  // codes of the run being tried, of the best run
    std::vector<int16_t> started;     // the best run after the index `start` chose
    std::vector<uint8_t> passing;     // a string's indices, the last first
    int64_t bestError = 0;
    double errorCost = 0;  // pixels of run that a unit of squared error costs
    double bestScore = 0;
    bool found = false;
    // The lengths of the strings written so far, a running mean over the last few dozen.
    double meanLength = kShortString;
    double score(size_t length, int64_t error) const {
        return static_cast<double>(length) - errorCost * static_cast<double>(error);
    }

    // How far `index` at pixel `at` is from the pixel's own colour; -1 beyond the bound.
    int32_t distanceAt(size_t at, int index) const {
        const uint8_t own = wanted[at];
        if (index == own) return 0;
        if (flat[at]) return -1;
        const bool fixed = still && still[at] != kMoves;
        if (fixed && index == still[at]) return 0;
        if (index != transparentIndex) return fixed ? -1 : close.at(own, index);
        if (!seeThrough) return -1;
        return fixed && seeThrough[at] != 0 ? -1 : seeThrough[at];
    }

    // The child of `node` that ends in `index`, or kNoCode.
    int childWith(int node, int index) const {
        for (int child = tree.firstChild[node]; child != kNoCode; child = tree.nextSibling[child])
            if (tree.lastIndex[child] == index) return child;
        return kNoCode;
    }

    void visit(int node, size_t at, int64_t error) {
        const size_t depth = path.size();
        bool extended = false;
        if (at < pixels) {
            for (int child = tree.firstChild[node]; child != kNoCode && budget > 0;
                 child = tree.nextSibling[child]) {
                const int32_t distance = distanceAt(at, tree.lastIndex[child]);
                if (distance < 0) continue;
                --budget;
                extended = true;
                path.push_back(static_cast<int16_t>(child));
                visit(child, at + 1, error + distance);
                path.pop_back();
            }
            // Out of budget, a run still goes on by the pixel's own index, as the encoder will:
            // a run may end only where the table holds no string for the next pixel as it is.
            const int own = extended ? kNoCode : childWith(node, wanted[at]);
            if (own != kNoCode) {
                extended = true;
                path.push_back(static_cast<int16_t>(own));
                visit(own, at + 1, error);
                path.pop_back();
            }
        }
        if (extended) return;
        const double value = score(depth, error);
        if (!found || value > bestScore) {
            found = true;
            best.assign(path.begin(), path.end());
            bestError = error;
            bestScore = value;
        }
    }

    // The best run below `node` from pixel `from`.
    void run(int node, size_t from) {
        path.clear();
        best.clear();
        bestError = 0;
        bestScore = 0;
        found = false;
        budget = kSearchBudget;
        visit(node, from, 0);
    }

    // Whether a run from pixel `from` in `first` may pass through the string `code` and go on
    // by `first` again, as the string the encoder stores next would let it: every index of
    // the string shows its pixel within the bound. Where it cannot, storing that string does
    // not change the run.
    bool mayPass(int code, int first, size_t from) {
        if (tree.firstOf(code) != first) return false;
        passing.clear();
        for (int c = code; c >= tree.firstFree; c = tree.prefixOf[c])
            passing.push_back(tree.lastIndex[c]);
        size_t at = from + 1;
        for (auto index = passing.rbegin(); index != passing.rend(); ++index, ++at)
            if (at >= pixels || distanceAt(at, *index) < 0) return false;
        return at < pixels && distanceAt(at, first) >= 0;
    }

    // The first index of the string from pixel `from`: of the pixel's own, transparency where
    // it may show through, the colour a still pixel showed and, where strings are short, the
    // nearest entries within the bound, the one that starts the longest run. `before` is the
    // string that ends there: an index that continues it would make the encoder go on with it
    // instead.
    int start(size_t from, int before) {
        const int own = wanted[from];
        started.clear();
        if (at(from, own).empty() && (transparentIndex < 0 || own == transparentIndex) &&
            !(still && still[from] >= 0)) {
            run(own, from + 1);
            started.swap(best);
            return own;
        }
        int chosen = own;
        double top = 0;
        const auto consider = [&](int index, int32_t distance) {
            if (distance < 0 || (before != kNoCode && childWith(before, index) != kNoCode)) return;
            run(index, from + 1);
            const double value = score(best.size() + 1, bestError + distance);
            if (index == own || value > top) {
                chosen = index;
                top = value;
                started.swap(best);
            }
        };
        consider(own, 0);
        if (transparentIndex >= 0 && own != transparentIndex)
            consider(transparentIndex, distanceAt(from, transparentIndex));
        if (still && still[from] >= 0) consider(still[from], 0);
        for (uint8_t index : at(from, own)) consider(index, close.at(own, index));
        return chosen;
    }

    // The other entries a string at pixel `at` may start with.
    const std::vector<uint8_t>& at(size_t from, int own) const {
        static const std::vector<uint8_t> none;
        return (still && still[from] != kMoves) || meanLength >= kShortString ? none
                                                                              : close.nearest[own];
    }
};

// How much error a byte saved pays for: this many pixels moved by the whole bound (squared) for
// one frame each. Photographs and noise save a byte for about one such move per frame, so their
// pages stay lossy; on flat pictures a drawn pixel stays on the screen for many frames, and the
// few bytes saved there do not pay for the error it shows all that time (chart animation:
// 48,163 bytes at 66.5 dB in place of 45,380 at 62.1; photo slideshow unchanged).
constexpr double kErrorPerByte = 4;

}  // namespace

double lossyBound(int level) { return std::clamp(level, 0, kMaxLossyLevel) / 4.0; }

// For each pixel, how far the colour beneath it is from its own, where it could show through
// instead; -1 where it cannot (nothing beneath, beyond the bound, or already transparent).
std::vector<int32_t> seeThroughDistances(const LossyPage& page, size_t pixels, double bound) {
    std::vector<int32_t> distances(pixels, -1);
    const double limit = bound * bound;
    for (size_t p = 0; p < pixels; ++p) {
        const uint32_t below = (*page.beneath)[p];
        const int own = page.indices[p];
        if (below == kClear || own == page.transparentIndex ||
            static_cast<size_t>(own) >= page.palette.size())
            continue;
        const Rgba& c = page.palette[own];
        const int dr = c[0] - redOf(below), dg = c[1] - greenOf(below), db = c[2] - blueOf(below);
        const int32_t squared = dr * dr + dg * dg + db * db;
        if (squared <= limit) distances[p] = squared;
    }
    return distances;
}

// A pixel inside a run of at least this many equal indices along its row keeps its own: in a
// flat run a moved pixel costs its whole error for a run the encoder codes well already
// (photo slideshow: 6 % fewer bytes at the same PSNR; noise, whose runs are short, is left as
// it was). The run grows with the level, so that strong levels still reach smooth areas.
int flatRun(int level) { return std::max(5, level / 5); }

// For each pixel, 1 where it lies in a flat run (flatRun) of the lossless indices.
std::vector<uint8_t> flatPixels(const std::vector<uint8_t>& indices, int width, int height,
                                int level) {
    std::vector<uint8_t> flat(static_cast<size_t>(width) * height, 0);
    const int run = flatRun(level);
    for (int y = 0; y < height; ++y) {
        const size_t row = static_cast<size_t>(y) * width;
        for (int x = 0; x < width;) {
            int end = x + 1;
            while (end < width && indices[row + end] == indices[row + x]) ++end;
            if (end - x >= run) std::fill(flat.begin() + row + x, flat.begin() + row + end, 1);
            x = end;
        }
    }
    return flat;
}

// The indices the search chooses, string by string.
std::vector<uint8_t> searchedIndices(const LossyPage& page, int level, size_t pixels,
                                     int64_t& error, size_t& encodedBytes) {
    const std::vector<uint8_t>& wanted = page.indices;
    const double bound = lossyBound(level);
    const Neighbours close = neighboursOf(page.palette, page.transparentIndex, bound);
    const bool seesThrough =
        page.beneath && page.transparentIndex >= 0 && page.beneath->size() >= pixels;
    const std::vector<int32_t> seeThrough =
        seesThrough ? seeThroughDistances(page, pixels, bound) : std::vector<int32_t>{};
    std::vector<uint8_t> chosen(wanted.begin(), wanted.begin() + pixels);
    std::unique_ptr<StringTree> tree(new StringTree);
    // A 1-bit page codes with minimum code size 2, as the writer writes it.
    tree->firstFree = (1 << std::max(page.bits, 2)) + 2;
    tree->clear();
    tree->written.start(std::max(page.bits, 2));

    const bool keeps = page.still && page.still->size() >= pixels;
    const std::vector<uint8_t> flat = flatPixels(wanted, page.width, page.height, level);
    RunSearch search{wanted.data(),
                     pixels,
                     close,
                     *tree,
                     page.transparentIndex,
                     seesThrough ? seeThrough.data() : nullptr,
                     keeps ? page.still->data() : nullptr,
                     flat.data(),
                     0,
                     {},
                     {},
                     {},
                     {},
                     0};
    search.errorCost = kErrorCost / (bound * bound);
    // Each string goes on by the longest run the table can show; then the encoder writes its
    // code and stores it with the next pixel, which starts the next string.
    size_t p = 0;
    int current = search.start(0, kNoCode);
    search.best.swap(search.started);
    for (;;) {
        chosen[p] = static_cast<uint8_t>(current);
        for (int16_t code : search.best) chosen[++p] = tree->lastIndex[code];
        if (!search.best.empty()) current = search.best.back();
        const double length = 1.0 + static_cast<double>(search.best.size());
        search.meanLength += (length - search.meanLength) * kLengthWeight;
        if (++p >= pixels) {
            tree->written.pack();  // the last string
            tree->written.pack();  // the end code
            break;
        }
        const int next = search.start(p, current);
        // The encoder stores the string before it goes on from `next`, and may go on through
        // it: the run is found again in the table as the encoder will see it, unless the
        // string stored cannot lie on it and nothing was cleared.
        const bool stored = tree->add(current, static_cast<uint8_t>(next));
        if (stored && !search.mayPass(current, next, p))
            search.best.swap(search.started);
        else
            search.run(next, p + 1);
        current = next;
    }
    encodedBytes = tree->countUncertain
                       ? encodedSize(chosen.data(), page.width, page.height, page.bits)
                       : tree->written.bytes();
    const bool lasts = page.lasting && page.lasting->size() >= pixels;
    error = 0;
    for (size_t q = 0; q < pixels; ++q)
        if (chosen[q] != wanted[q])
            error += int64_t{search.distanceAt(q, chosen[q])} * (lasts ? (*page.lasting)[q] : 1);
    return chosen;
}

std::vector<uint8_t> lossyIndices(const LossyPage& page, int level, size_t* encodedBytes) {
    const std::vector<uint8_t>& wanted = page.indices;
    const size_t pixels = static_cast<size_t>(page.width) * static_cast<size_t>(page.height);
    const auto sizeOf = [&](const std::vector<uint8_t>& indices) {
        return encodedSize(indices.data(), page.width, page.height, page.bits);
    };
    if (level <= 0 || pixels == 0 || wanted.size() < pixels) {
        if (encodedBytes) *encodedBytes = sizeOf(wanted);
        return wanted;
    }
    // The lossless size is measured while the search runs.
    std::vector<uint8_t> chosen;
    size_t losslessBytes = 0, chosenBytes = 0;
    int64_t error = 0;
    runParallel(2, page.threads, [&](int job) {
        if (job == 0)
            chosen = searchedIndices(page, level, pixels, error, chosenBytes);
        else
            losslessBytes = sizeOf(wanted);
    });
    // The search looks one string ahead: on a page where that chooses worse than the lossless
    // indices, those are kept; and so they are where the bytes saved buy too much error.
    const double bound = lossyBound(level);
    const bool pays =
        chosenBytes < losslessBytes &&
        static_cast<double>(losslessBytes - chosenBytes) * kErrorPerByte * bound * bound >=
            static_cast<double>(error);
    if (encodedBytes) *encodedBytes = pays ? chosenBytes : losslessBytes;
    return pays ? chosen : wanted;
}
