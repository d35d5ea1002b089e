// Calls on different holders and files at the same time: sixteen threads, each with a holder
// of its own, page forward and backward through different files (image pages of every depth,
// interlaced pages in both delivery modes, a text page), ask for comments, and save to files of
// their own, new and appended, all at once. Every thread's results must equal those of the same work done on one
// thread. Then sixteen threads open and close shared files and files of their own through the
// kernel. scripts/race-check runs these tests under Valgrind's DRD as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filter/results.h"
#include "tests/page_session.h"
#include "tests/support/gif_builder.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using reliability::LoadedPage;
using reliability::PageSession;

constexpr int kThreads = 16;

Bytes indices(int count, int bits, int salt) {
    Bytes out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<size_t>(i)] =
            static_cast<uint8_t>((i * (3 + salt) + i / 7) & ((1 << bits) - 1));
    return out;
}

// Files that differ in every respect the reader cares about.
std::vector<Bytes> sourceFiles() {
    std::vector<Bytes> files;
    for (int f = 0; f < 4; ++f) {
        const int bits = 1 + f * 2;  // 1, 3, 5, 7
        const uint8_t packed = static_cast<uint8_t>(0x80 | (bits - 1));
        GifBuilder gif;
        gif.header(30, 20, packed).colorTable(1 << bits).loop(static_cast<uint32_t>(f));
        for (int page = 0; page < 4 + f; ++page) {
            const uint32_t width = static_cast<uint32_t>(5 + page * 3 + f),
                           height = static_cast<uint32_t>(4 + page * 2);
            gif.graphicControl(static_cast<uint8_t>(page << 2), static_cast<uint32_t>(page * 10),
                               static_cast<uint8_t>(page));
            gif.comment("page " + std::to_string(page));
            const uint8_t interlace = page % 2 ? 0x40 : 0x00;
            gif.image(static_cast<uint32_t>(page), 0, width, height,
                      indices(static_cast<int>(width * height), bits, page + f),
                      bits < 2 ? 2 : bits, interlace);
        }
        if (f == 1) gif.plainText(0, 0, 32, 16, 8, 8, 1, 0, "concurrent");
        files.push_back(gif.trailer().bytes);
    }
    return files;
}

uint32_t mix(uint32_t hash, uint32_t value) {
    for (int i = 0; i < 4; ++i) hash = (hash ^ ((value >> (8 * i)) & 0xFF)) * 16777619u;
    return hash;
}

uint32_t mixBytes(uint32_t hash, const std::vector<uint8_t>& bytes) {
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 16777619u;
    return hash;
}

uint32_t digestOf(const FileInfoRecord& info, uint32_t hash) {
    for (int32_t field :
         {info.Width, info.Height, info.BitsPerPixel, info.ImageSize, info.PageNumber,
          static_cast<int32_t>(info.Flags), info.ScreenWidth, info.ScreenHeight}) {
        hash = mix(hash, static_cast<uint32_t>(field));
    }
    return hash;
}

uint32_t digestOf(const LoadedPage& page, uint32_t hash) {
    hash = mix(hash, static_cast<uint32_t>(page.result));
    for (int32_t row : page.order) hash = mix(hash, static_cast<uint32_t>(row));
    for (int32_t flags : page.flags) hash = mix(hash, static_cast<uint32_t>(flags));
    return mixBytes(hash, page.rows);
}

// The work of one thread: a walk over its file's pages forward, backward and by jumps, each
// page loaded, then a save to a new file and an append to a copy of its file, both read back.
// Returns one digest per step, so a difference shows where it happened, and counts the calls
// that did not succeed (none should).
struct Work {
    std::vector<uint32_t> digests;
    int failures = 0;
};

Work threadWork(int thread, const std::vector<Bytes>& files) {
    Work work;
    std::vector<uint32_t>& digests = work.digests;
    auto check = [&work](int32_t result) {
        if (result != ResultOk) ++work.failures;
        return result;
    };
    const Bytes& bytes = files[static_cast<size_t>(thread) % files.size()];
    TempFile source(bytes);
    {
        PageSession session(source.path());
        const int32_t depth = 1 + thread % 8;
        const int pages[] = {1, 2, 3, 4, 5, 6, 9, 6, 4, 2, 1, 3, 3, 7, 1};
        for (size_t step = 0; step < sizeof pages / sizeof pages[0]; ++step) {
            uint32_t hash =
                mix(2166136261u, static_cast<uint32_t>(check(session.locate(pages[step]))));
            hash = digestOf(session.info, hash);
            const bool direct = (step + static_cast<size_t>(thread)) % 2 == 0;
            const LoadedPage loaded = session.load(step % 3 ? depth : 8, direct);
            check(loaded.result);
            digests.push_back(digestOf(loaded, hash));
        }
    }

    // The comments of a few pages, into a buffer and measured only.
    for (int32_t commentPage : {1, 3, 9}) {
        uint8_t buffer[16] = {};
        CommentRequest request{};
        request.FileName = source.name();
        request.Kind = kCommentKind;
        request.Buffer = commentPage == 3 ? nullptr : buffer;
        request.BufferSize = sizeof buffer;
        request.PageNumber = commentPage;
        const int32_t length = filterModule().comment(&request);
        if (length <= 0) ++work.failures;
        digests.push_back(mixBytes(mix(2166136261u, static_cast<uint32_t>(length)),
                                   Bytes(buffer, buffer + sizeof buffer)));
    }

    SaveHost page;
    page.setGeneratedPage(
        11 + thread, 7 + thread % 5, 1 + thread % 8,
        [thread](int32_t x, int32_t y) { return static_cast<uint8_t>(x * (thread + 1) + y * 3); });
    TempFile fresh;
    SaveRequest save = makeSaveRequest(page, fresh.name());
    save.Flags = thread % 2 ? kSaveInterlaced : kSaveLoop;
    const int32_t saved = check(filterModule().save(&save));
    digests.push_back(
        mixBytes(mix(2166136261u, static_cast<uint32_t>(saved)), readFileBytes(fresh.path())));

    TempFile appended(bytes);
    SaveHost extra;
    extra.setGeneratedPage(6, 5, 1 + static_cast<int32_t>(thread % files.size()) * 2,
                           [](int32_t x, int32_t y) { return static_cast<uint8_t>(x + y); });
    SaveRequest append = makeSaveRequest(extra, appended.name());
    append.Options = kOptionAppend;
    append.PageNumber = 2;
    const int32_t added = check(filterModule().save(&append));
    digests.push_back(
        mixBytes(mix(2166136261u, static_cast<uint32_t>(added)), readFileBytes(appended.path())));
    {
        PageSession session(appended.path());
        uint32_t hash = mix(2166136261u, static_cast<uint32_t>(check(session.locate(99))));
        const LoadedPage loaded = session.load(8, thread % 2 == 0);
        check(loaded.result);
        digests.push_back(digestOf(loaded, digestOf(session.info, hash)));
    }
    if (page.releases.size() != 1 || extra.releases.size() != 1) ++work.failures;
    return work;
}

TEST(Concurrency, SixteenThreadsOnTheirOwnHoldersMatchOneThread) {
    const std::vector<Bytes> files = sourceFiles();
    std::vector<Work> expected;
    for (int thread = 0; thread < kThreads; ++thread) {
        expected.push_back(threadWork(thread, files));
        ASSERT_EQ(expected.back().failures, 0)
            << "thread " << thread << "'s work fails even on its own";
    }

    std::vector<Work> results(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            // Start together, so that the calls really overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            results[static_cast<size_t>(thread)] = threadWork(thread, files);
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(results[static_cast<size_t>(thread)].digests,
                  expected[static_cast<size_t>(thread)].digests)
            << "thread " << thread;
    }
}

}  // namespace

// The kernel's records of open files and the descriptors it keeps for the next open, under
// threads that open and close the same few files and files of their own at once: by name
// with and without a handle of their own kept open on the file (the descriptor is then
// duplicated), and as writers of their own files. Every read must give the file's bytes.
TEST(Concurrency, SixteenThreadsOpeningAndClosingSharedAndOwnFiles) {
    constexpr int kShared = 4;
    std::vector<Bytes> contents;
    std::vector<std::unique_ptr<TempFile>> files;
    for (int f = 0; f < kShared + kThreads; ++f) {
        contents.push_back(indices(3000 + f * 100, 8, f));
        files.push_back(std::make_unique<TempFile>(contents.back(), ".bin"));
    }
    std::vector<std::string> failures(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            Bytes got(8192);
            for (int round = 0; round < 60 && failures[t].empty(); ++round) {
                const int f = round % 3 == 2 ? kShared + t : (round + t) % kShared;
                const char* name = files[static_cast<size_t>(f)]->name();
                if (f == kShared + t && round % 2 == 0) {
                    // Its own file, rewritten with the same bytes through a writer.
                    const int32_t writer = kernelOpen(name, kOpenReadWrite, kPermissionWrite);
                    const Bytes& bytes = contents[static_cast<size_t>(f)];
                    if (writer < 0 ||
                        kernelWrite(writer, bytes.data(), static_cast<int32_t>(bytes.size())) !=
                            static_cast<int32_t>(bytes.size()) ||
                        kernelClose(writer) != 0)
                        failures[t] = "writer of file " + std::to_string(f);
                    continue;
                }
                const int32_t host =
                    round % 4 == 1 ? kernelOpen(name, kOpenReadOnly, kPermissionRead) : -1;
                const int32_t handle = kernelOpen(name, kOpenReadOnly, kPermissionRead);
                const int32_t read =
                    handle < 0 ? -1
                               : kernelRead(handle, got.data(), static_cast<int32_t>(got.size()));
                const Bytes& want = contents[static_cast<size_t>(f)];
                if (read != static_cast<int32_t>(want.size()) ||
                    !std::equal(want.begin(), want.end(), got.begin()))
                    failures[t] = "file " + std::to_string(f) + " round " + std::to_string(round);
                if (handle >= 0) kernelClose(handle);
                if (host >= 0) kernelClose(host);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}
