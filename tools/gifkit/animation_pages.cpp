#include "tools/gifkit/animation_pages.h"

#include <algorithm>
#include <future>
#include <memory>
#include <unordered_map>

#include "tools/gifkit/frame_canvas.h"
#include "tools/gifkit/frame_optimizer.h"
#include "tools/gifkit/parallel.h"
#include "tools/gifkit/shared_palette.h"

namespace {

// A true-colour page whose colours the first page's palette holds takes that palette, so that
// it needs no table of its own. Its transparent pixels take the palette's transparent index, or
// where it has none an entry the page does not draw with: the index only has to be one that no
// drawn pixel uses. Indexed pages keep theirs.
void useFirstPalette(const IndexedPicture& first, IndexedPicture& picture) {
    std::unordered_map<uint32_t, uint8_t> indexOf;
    for (size_t i = 0; i < first.palette.size(); ++i) {
        if (static_cast<int>(i) == first.transparentIndex) continue;
        const Rgba& c = first.palette[i];
        indexOf.emplace(opaquePixel(c[0], c[1], c[2]), static_cast<uint8_t>(i));
    }
    std::vector<int> remap(picture.palette.size(), -1);
    std::vector<bool> drawn(first.palette.size(), false);
    for (size_t i = 0; i < picture.palette.size(); ++i) {
        if (static_cast<int>(i) == picture.transparentIndex) continue;
        const Rgba& c = picture.palette[i];
        auto found = indexOf.find(opaquePixel(c[0], c[1], c[2]));
        if (found == indexOf.end()) return;
        remap[i] = found->second;
        drawn[found->second] = true;
    }
    int clear = first.transparentIndex;
    if (picture.transparentIndex >= 0 && clear < 0) {
        clear = static_cast<int>(std::find(drawn.begin(), drawn.end(), false) - drawn.begin());
        if (clear == static_cast<int>(drawn.size())) return;
    }
    if (picture.transparentIndex >= 0) remap[picture.transparentIndex] = clear;
    for (uint8_t& index : picture.indices) index = static_cast<uint8_t>(remap[index]);
    picture.palette = first.palette;
    picture.transparentIndex = picture.transparentIndex >= 0 ? clear : -1;
}

// The pages of a pass, gathered a few at a time so that each batch is worked on every core.
class Batches {
  public:
    Batches(const PageSource& source, int threads)
        : source_(source), size_(static_cast<size_t>(std::max(2, std::min(threads, 16)))) {}
    // Calls `work` with each batch in order; every batch but the last is full.
    bool run(const std::function<bool(std::vector<InputPage>&, std::string&)>& work,
             std::string& error) {
        std::vector<InputPage> batch;
        const PageTaker take = [&](InputPage&& page, std::string& failure) {
            batch.push_back(std::move(page));
            if (batch.size() < size_) return true;
            const bool done = work(batch, failure);
            batch.clear();
            return done;
        };
        if (!source_(take, error)) return false;
        return batch.empty() || work(batch, error);
    }

  private:
    const PageSource& source_;
    size_t size_;
};

// Each batch's pages are written on a thread of their own while the next batch is worked on:
// one batch at a time, in order.
class BackgroundWriting {
  public:
    ~BackgroundWriting() {
        if (writing_.valid()) writing_.wait();
    }
    // Waits for the batch before, then starts `work`; false with the earlier batch's failure.
    bool start(std::function<bool(std::string&)> work, std::string& error) {
        if (!wait(error)) return false;
        writing_ =
            std::async(std::launch::async, [this, work = std::move(work)] { return work(error_); });
        return true;
    }
    bool wait(std::string& error) {
        if (!writing_.valid() || writing_.get()) return true;
        error = error_;
        return false;
    }
    // Waits for the batch before, then hands `pages` to `sink` in order, each counted.
    bool writePages(std::shared_ptr<std::vector<PageToWrite>> pages, const PageSink& sink,
                    const AnimationProgress& progress, std::string& error) {
        return start(
            [&sink, &progress, pages](std::string& writeError) {
                for (PageToWrite& page : *pages) {
                    if (!sink.add(std::move(page), writeError)) return false;
                    if (progress.onPage) progress.onPage();
                }
                return true;
            },
            error);
    }

  private:
    std::future<bool> writing_;
    std::string error_;
};

// The picture of a page whole: its exact colours, in the first page's palette where that
// holds them (so that it needs no table of its own). Indexed pages keep theirs.
bool wholePicture(const InputPage& input, const IndexedPicture* first, bool firstExact,
                  IndexedPicture& picture) {
    const bool exact = exactPicture(input.image, picture);
    if (first && exact && firstExact && !input.image.indexed) useFirstPalette(*first, picture);
    return exact;
}

// The colours of every page, first seen first, as one table: the global table of whole pages
// when it holds them all, so that no page needs a table of its own.
struct SharedColours {
    IndexedPicture table;
    std::unordered_map<uint32_t, uint8_t> known;
    bool clear = false;        // some page has transparent pixels
    bool tooMany = false;      // more than 256 entries
    size_t mostWithClear = 0;  // the most colours of a page with transparent pixels
    void add(const IndexedPicture& picture) {
        if (picture.transparentIndex >= 0)
            mostWithClear = std::max(mostWithClear, picture.palette.size() - 1);
        for (size_t i = 0; i < picture.palette.size() && !tooMany; ++i) {
            if (static_cast<int>(i) == picture.transparentIndex) {
                clear = true;
                continue;
            }
            const Rgba& c = picture.palette[i];
            if (known.count(opaquePixel(c[0], c[1], c[2]))) continue;
            tooMany = table.palette.size() + (clear ? 1 : 0) >= 256;
            if (tooMany) return;
            known.emplace(opaquePixel(c[0], c[1], c[2]),
                          static_cast<uint8_t>(table.palette.size()));
            table.palette.push_back(c);
        }
        tooMany = tooMany || table.palette.size() + (clear ? 1 : 0) > 256;
    }
    // A transparent entry of its own only where some page with transparent pixels draws with
    // every colour; else each such page takes a colour it does not use as its transparent index.
    bool clearEntry() const { return clear && mostWithClear >= table.palette.size(); }
    int entries() const { return static_cast<int>(table.palette.size()) + (clearEntry() ? 1 : 0); }
    // The table with its transparent entry last, where it needs one.
    const IndexedPicture& finished() {
        if (clearEntry() && table.transparentIndex < 0) {
            table.transparentIndex = static_cast<int>(table.palette.size());
            table.palette.push_back(Rgba{0, 0, 0, 255});
        }
        return table;
    }
};

// Every page whole, each with its own colours: the colours of all pages as the global table
// when it holds them without a deeper file, else the first page's palette, which pages whose
// colours it holds take. A first pass finds the depth and the colours the pages need, the
// second writes them.
bool wholePages(const PageSource& source, const AnimationSettings& animation,
                WriteSettings& settings, const PageSink& sink, bool& lossless, std::string& error,
                const AnimationProgress& progress) {
    settings.globalPalette.clear();
    Batches batches(source, animation.threads);
    IndexedPicture first;
    bool firstExact = false;
    size_t count = 0;
    int neededBits = 1;
    bool allExact = true;
    size_t largest = 0;  // the most entries of an exact picture
    SharedColours shared;
    bool anyIndexed = false;
    size_t ownTables = 0;  // pages whose colours the first page's palette lacks
    uint64_t pixels = 0;
    if (progress.onStage) progress.onStage("counting colours", 0);
    const bool surveyed = batches.run(
        [&](std::vector<InputPage>& batch, std::string&) {
            std::vector<IndexedPicture> pictures(batch.size());
            std::vector<char> exact(batch.size());
            // The first page before the others, which may take its palette; only its colours
            // are kept for them.
            const size_t from = count == 0 ? 1 : 0;
            if (count == 0) {
                exact[0] = firstExact = wholePicture(batch[0], nullptr, false, pictures[0]);
                first.palette = pictures[0].palette;
                first.transparentIndex = pictures[0].transparentIndex;
            }
            runParallel(static_cast<int>(batch.size() - from), animation.threads, [&](int k) {
                const size_t j = from + k;
                exact[j] = wholePicture(batch[j], &first, firstExact, pictures[j]);
            });
            for (size_t j = 0; j < batch.size(); ++j) {
                const size_t size = pictures[j].palette.size();
                neededBits =
                    std::max(neededBits, exact[j] ? bitsForColors(static_cast<int>(size)) : 8);
                if (!exact[j])
                    allExact = false;
                else
                    largest = std::max(largest, size);
                if (exact[j]) shared.add(pictures[j]);
                if (count + j > 0 && pictures[j].palette != first.palette) ++ownTables;
                pixels += pictures[j].indices.size();
                anyIndexed = anyIndexed || batch[j].image.indexed;
                if (progress.onPage) progress.onPage();
            }
            count += batch.size();
            return true;
        },
        error);
    if (!surveyed) return false;
    if (count == 0) {
        error = "the inputs hold no pages";
        return false;
    }
    const int colors = animation.colors;
    settings.bitsPerPixel = animation.bits > 0 ? animation.bits
                            : colors > 0       ? std::min(neededBits, bitsForColors(colors))
                                               : neededBits;
    size_t limit = colors > 0 ? std::min(size_t(colors), size_t{1} << settings.bitsPerPixel)
                              : size_t{1} << settings.bitsPerPixel;
    lossless = allExact && largest <= limit;
    // The colours of all pages as one table, when the tables it spares outweigh what a deeper
    // file may cost: at most a bit more for each code, fewer codes than pixels.
    const int sharedBits = bitsForColors(shared.entries());
    const bool useShared =
        lossless && !anyIndexed && !shared.tooMany && animation.bits == 0 &&
        static_cast<size_t>(shared.entries()) <= (colors > 0 ? size_t(colors) : size_t{256}) &&
        (sharedBits <= settings.bitsPerPixel ||
         ownTables * 3 * (uint64_t{1} << settings.bitsPerPixel) >
             pixels * static_cast<uint64_t>(sharedBits - settings.bitsPerPixel) / 8);
    if (useShared) {
        first = shared.finished();
        firstExact = true;
        settings.globalPalette = first.palette;
        settings.bitsPerPixel = std::max(settings.bitsPerPixel, sharedBits);
        limit = std::max(limit, first.palette.size());
    }

    if (progress.onStage) progress.onStage("writing", count);
    if (animation.loopWhenAnimated && count > 1) settings.loop = true;
    sink.begin(settings);
    size_t done = 0;
    BackgroundWriting writing;
    const bool made = batches.run(
        [&](std::vector<InputPage>& batch, std::string& failure) {
            auto pages = std::make_shared<std::vector<PageToWrite>>(batch.size());
            std::vector<std::string> errors(batch.size());
            runParallel(static_cast<int>(batch.size()), animation.threads, [&](int j) {
                limitQuantiserThreads(1);
                const InputPage& input = batch[j];
                PageToWrite& page = (*pages)[j];
                const bool exact =
                    wholePicture(input, done + j == 0 && !useShared ? nullptr : &first, firstExact,
                                 page.picture);
                if (!exact || page.picture.palette.size() > limit) {
                    if (!quantizedPicture(input.image, static_cast<int>(limit), animation.dither,
                                          page.picture, errors[j]))
                        errors[j] = input.source + ": " + errors[j];
                }
                page.left = input.left;
                page.top = input.top;
                page.delayCs = input.delayCs;
                page.disposal = input.disposal;
            });
            done += batch.size();
            for (const std::string& pageError : errors)
                if (!pageError.empty()) {
                    failure = pageError;
                    return false;
                }
            return writing.writePages(pages, sink, progress, failure);
        },
        error);
    std::string writeFailure;
    const bool lastWritten = writing.wait(writeFailure);
    if (!made) return false;
    if (!lastWritten) error = writeFailure;
    return lastWritten;
}

// The optimised pages: a survey of every frame's colours, then each frame quantised, turned
// into the page that draws what changed, and written. False with `error` empty when some frame
// cannot be reached from the one before: the pages are then written whole.
bool optimisedPages(const PageSource& source, const AnimationSettings& animation,
                    WriteSettings& settings, const PageSink& sink, bool& lossless,
                    std::string& error, const AnimationProgress& progress) {
    QuantiseSettings quantise{animation.bits, animation.dither, animation.threads,
                              animation.colors};
    quantise.spareTransparentEntry = animation.lossy == 0;
    FrameQuantiser quantiser(settings.screenWidth, settings.screenHeight, quantise);
    Batches batches(source, animation.threads);
    if (progress.onStage) progress.onStage("surveying colours", 0);
    const bool surveyed = batches.run(
        [&](std::vector<InputPage>& batch, std::string& failure) {
            if (!quantiser.survey(batch, failure)) return false;
            if (progress.onPage)
                for (size_t j = 0; j < batch.size(); ++j) progress.onPage();
            return true;
        },
        error);
    if (!surveyed) return false;
    if (quantiser.pagesSurveyed() == 0) {
        error = "the inputs hold no pages";
        return false;
    }
    // The shared palette is made while the first batch is read and its frames that change
    // much are quantised alone; the file begins once it is known.
    if (progress.onStage) progress.onStage("making the shared palette", 0);
    quantiser.startSettling();
    std::unique_ptr<PageOptimiser> optimiser;
    auto begin = [&](std::string& failure) {
        if (!quantiser.settled(settings.globalPalette, settings.bitsPerPixel, failure))
            return false;
        if (progress.onStage) progress.onStage("quantising and writing", quantiser.pagesSurveyed());
        if (animation.loopWhenAnimated && quantiser.pagesSurveyed() > 1) settings.loop = true;
        sink.begin(settings);
        optimiser = std::make_unique<PageOptimiser>(settings.screenWidth, settings.screenHeight,
                                                    settings.bitsPerPixel, animation.threads);
        optimiser->setLossy(animation.lossy);
        return true;
    };
    bool same = true;
    std::vector<PageToWrite> pages;
    // Frames become pages on a thread of their own while the next batch is quantised, and a
    // batch's pages are written on another while the next batch's are made; false with
    // `failure` empty when a frame cannot be reached.
    BackgroundWriting pageWriting;
    auto writeFrames = [&](std::vector<QuantisedFrame>& frames, const std::vector<PagePlan>& plans,
                           std::string& failure) {
        for (size_t j = 0; j < frames.size(); ++j)
            if (!optimiser->add(std::move(frames[j]), plans[j], pages)) return false;
        auto made = std::make_shared<std::vector<PageToWrite>>();
        made->swap(pages);
        return pageWriting.writePages(made, sink, progress, failure);
    };
    BackgroundWriting writing;
    const bool quantised = batches.run(
        [&](std::vector<InputPage>& batch, std::string& failure) {
            auto frames = std::make_shared<std::vector<QuantisedFrame>>();
            if (!quantiser.quantise(batch, *frames, same, failure)) return false;
            if (!optimiser && !begin(failure)) return false;
            auto plans = std::make_shared<std::vector<PagePlan>>();
            for (const InputPage& input : batch) plans->push_back(planOf(input));
            return writing.start(
                [&, frames, plans](std::string& writeError) {
                    return writeFrames(*frames, *plans, writeError);
                },
                failure);
        },
        error);
    // The writing is done before anything it uses goes.
    std::string writeFailure;
    const bool lastWritten = writing.wait(writeFailure) && pageWriting.wait(writeFailure);
    if (!quantised) return false;
    if (!lastWritten) {
        error = writeFailure;
        return false;
    }
    if (!optimiser && !begin(error)) return false;
    if (!optimiser->finish(pages)) return false;
    for (PageToWrite& page : pages) {
        if (!sink.add(std::move(page), error)) return false;
        if (progress.onPage) progress.onPage();
    }
    lossless = same;
    return true;
}

}  // namespace

PageSink sinkInto(GifWriter& writer) {
    return PageSink{
        [&writer](const WriteSettings& settings) { writer.begin(settings); },
        [&writer](PageToWrite&& page, std::string& error) { return writer.add(page, error); }};
}

bool writeAnimation(const PageSource& source, const AnimationSettings& animation,
                    WriteSettings& settings, const PageSink& sink, bool& lossless,
                    std::string& error, const AnimationProgress& progress) {
    settings.globalPalette.clear();
    const PageSink interlaced{sink.begin, [&](PageToWrite&& page, std::string& failure) {
                                  page.interlaced = true;
                                  return sink.add(std::move(page), failure);
                              }};
    const PageSink& out = animation.interlace ? interlaced : sink;
    if (animation.optimise) {
        error.clear();
        if (optimisedPages(source, animation, settings, out, lossless, error, progress))
            return true;
        if (!error.empty()) return false;
        settings.globalPalette.clear();
    }
    return wholePages(source, animation, settings, out, lossless, error, progress);
}

bool animationPages(const std::vector<InputPage>& inputs, const AnimationSettings& animation,
                    WriteSettings& settings, std::vector<PageToWrite>& pages, bool& lossless,
                    std::string& error) {
    const PageSource source = [&](const PageTaker& take, std::string& failure) {
        for (const InputPage& input : inputs)
            if (!take(InputPage(input), failure)) return false;
        return true;
    };
    const PageSink sink{[&](const WriteSettings&) { pages.clear(); },
                        [&](PageToWrite&& page, std::string&) {
                            pages.push_back(std::move(page));
                            return true;
                        }};
    if (inputs.empty()) {
        pages.clear();
        settings.globalPalette.clear();
        lossless = true;
        return true;
    }
    return writeAnimation(source, animation, settings, sink, lossless, error);
}
