// Every kernel service failing at every call: for each entry point and each of a set of files,
// the k-th call of one service is made to fail, for every service and k = 1, 2, ... until the
// operation completes without reaching a k-th call. Each failure must give a result that the
// service's failure can lead to, release everything the call acquired (only the kept scan state
// outlives fltInfo, and only after a success), and on the save side hand everything back to
// ReleaseBitmap exactly once.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "filter/results.h"
#include "gif/read/scan_state.h"
#include "host/kernel_services.h"
#include "tests/page_session.h"
#include "tests/support/filter_module.h"
#include "tests/support/gif_builder.h"
#include "tests/support/recording_kernel.h"
#include "tests/support/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using reliability::LoadedPage;
using reliability::PageSession;

// The mask keeps every index below 1 << bits, so a table of that many entries covers them all:
// with bits 3, index 4 becomes (20 + 1 + 0) & 7 = 5. The salt shifts the pattern, so pages 1 and 3
// of the multi-page file do not start with the same indices.
Bytes indices(int count, int bits, int salt = 0) {
    Bytes out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[static_cast<size_t>(i)] =
            static_cast<uint8_t>((i * 5 + i / 3 + salt) & ((1 << bits) - 1));
    return out;
}

// The files of the sweep: each page kind and block kind once at least, small enough that a
// sweep over every call stays quick.
Bytes singleFile() {
    GifBuilder gif;
    // Packed byte 0xF7 declares a global table of 256 entries, so the table that follows must have
    // exactly that many. The image below is as large as the screen but starts at (1, 2), so it
    // reaches past the right and lower edges.
    gif.header(8, 6, 0xF7).colorTable(256).comment("one").graphicControl(0x05, 7, 2);
    return gif.image(1, 2, 8, 6, indices(48, 8)).trailer().bytes;
}

Bytes multiFile() {
    GifBuilder gif;
    // 0x91 declares 4 table entries, which is why pages 1 and 3, the two without a table of their
    // own, carry 2-bit indices.
    gif.header(10, 9, 0x91).colorTable(4).loop(3).comment("first");
    gif.graphicControl(0x09, 10, 1).image(0, 0, 6, 4, indices(24, 2), 2);
    // A sub-block holds at most 255 bytes, so this comment needs more than one. It stands between
    // pages 1 and 2, and the fltComment case for page 2 expects its length, 300.
    gif.comment(std::string(300, 's'), 255).graphicControl(0x04, 20, 0);
    // 0x82 announces a local table of 8 entries, so this page has 3-bit indices, 5 * 3 = 15 of
    // them, and a walk to page 3 has to step over the table's 24 bytes.
    gif.descriptor(1, 1, 5, 3, 0x82)
        .colorTable(8)
        .imageData(3, lzwLiteralStream(indices(15, 3), 3), 4);
    // Page 3 goes back to the global table, has no graphic control of its own and is interlaced
    // (0x40).
    gif.image(0, 0, 10, 9, indices(90, 2, 1), 2, 0x40);
    return gif.trailer().bytes;
}

Bytes interlacedFile() {
    GifBuilder gif;
    // Nine interlaced rows are stored in the order 0, 8, 4, 2, 6, 1, 3, 5, 7, so each of the four
    // passes has at least one row.
    gif.header(7, 9, 0xF2).colorTable(8).graphicControl(0x01, 0, 3);
    return gif.image(0, 0, 7, 9, indices(63, 3), 3, 0x40).trailer().bytes;
}

Bytes textFile() {
    GifBuilder gif;
    // A grid of 24 by 8 with cells of 8 by 8 has room for exactly the three characters. The plain
    // text block counts as page 1, which makes the image after it page 2.
    gif.header(24, 8, 0x80)
        .colorTable(2)
        .graphicControl(0x00, 5, 0)
        .plainText(0, 0, 24, 8, 8, 8, 1, 0, "Hi!");
    return gif.image(0, 0, 24, 8, indices(192, 1), 2).trailer().bytes;
}

Bytes commentFile() {
    GifBuilder gif;
    // Two comments stand before page 1. The sweep expects length 21 for that page, the length of
    // the second text, so the later comment is the one that counts.
    gif.header(4, 4, 0x80).colorTable(2).comment("A").comment("the comment of page 1", 6);
    gif.image(0, 0, 4, 4, indices(16, 1), 2).comment(std::string(400, 'B'));
    return gif.image(0, 0, 4, 4, indices(16, 1), 2).trailer().bytes;
}

// What one run did, for the checks.
struct Outcome {
    int32_t result = 0;
    std::vector<std::string> problems;  // broken promises other than the result
};

using Operation = std::function<Outcome(RecordingKernel& kernel, int service, int nth)>;

// The sweep calls run many times on the same case, so each call builds its file, its records and
// its session anew and leaves nothing for the next one.
struct SweepCase {
    std::string name;
    Operation run;
    // Results a failure of the service may give; empty: any result of the entry point.
    std::function<std::set<int32_t>(Service)> allowed;
};

// Called between the set-up and the call under test, so that nth counts from the operation's own
// first call. A negative service plans no failure and gives the clean run. The live counts have to
// survive this reset, because the expectations afterwards include the handle and the kept record
// that the set-up acquired.
void fail(RecordingKernel& kernel, int service, int nth) {
    kernel.reset();
    if (service >= 0) kernel.failCall(static_cast<Service>(service), nth);
}

// The checks are independent, so one run can report several leaks. Bitmap storage and unknown
// releases take no expected count, since no operation here may leave either.
void expectLeftOver(Outcome& outcome, RecordingKernel& kernel, size_t blocks, size_t handles) {
    if (kernel.liveBlocks() != blocks) {
        outcome.problems.push_back(std::to_string(kernel.liveBlocks()) + " blocks alive, " +
                                   std::to_string(blocks) + " expected");
    }
    if (kernel.liveHandles() != handles) {
        outcome.problems.push_back(std::to_string(kernel.liveHandles()) + " handles open, " +
                                   std::to_string(handles) + " expected");
    }
    if (kernel.liveBitmaps() != 0) outcome.problems.push_back("bitmap storage left");
    if (kernel.unknownReleases() != 0)
        outcome.problems.push_back("a block released twice or never handed out");
}

// fltInfo for `target`, after the holder was left at `kept` (0: no kept record) and, when
// `loadKept`, that page loaded.
Operation infoRun(Bytes bytes, int32_t kept, bool loadKept, int32_t target) {
    // Everything is captured by value: the returned function outlives the parameters and is run
    // once for each planned failure.
    return [=](RecordingKernel& kernel, int service, int nth) {
        TempFile file(bytes);
        Outcome outcome;
        {
            PageSession session(file.path());
            // The set-up runs without a plan in force, because the main loop resets the kernel
            // before each run. An error here therefore says nothing about the injected failure and
            // is reported as its own problem.
            if (kept > 0 && (session.locate(kept) != ResultOk ||
                             (loadKept && session.load(8, true).result != ResultOk))) {
                outcome.problems.push_back("set-up failed");
                return outcome;
            }
            // Filled only after the set-up, whose own calls use the same record. The copy then
            // shows whether a failing fltInfo touched even one byte of it.
            std::memset(&session.info, 0xA5, sizeof session.info);
            const FileInfoRecord before = session.info;
            fail(kernel, service, nth);
            outcome.result = session.locate(target);
            if (outcome.result == ResultOk) {
                if (!session.holder.State)
                    outcome.problems.push_back("success without a kept record");
                // The block is the kept scan state and the handle is the session's own file, which
                // stays open until the inner block ends.
                expectLeftOver(outcome, kernel, 1, 1);
            } else {
                // A failing fltInfo must also give up a record kept from an earlier page. No block
                // may be left even when kept was above 0, only the session's handle.
                if (session.holder.State) outcome.problems.push_back("failure with a kept record");
                if (std::memcmp(&before, &session.info, sizeof before) != 0)
                    outcome.problems.push_back("failure wrote the information");
                expectLeftOver(outcome, kernel, 0, 1);
            }
        }
        return outcome;
    };
}

// fltLoad of `page` at `bits` per pixel, after a successful fltInfo for it.
Operation loadRun(Bytes bytes, int32_t page, int32_t bits, bool directRows) {
    return [=](RecordingKernel& kernel, int service, int nth) {
        TempFile file(bytes);
        Outcome outcome;
        {
            PageSession session(file.path());
            // fltInfo runs before the failure is planned, so the calls counted below are those of
            // fltLoad alone.
            if (session.locate(page) != ResultOk) {
                outcome.problems.push_back("set-up failed");
                return outcome;
            }
            fail(kernel, service, nth);
            const LoadedPage loaded = session.load(bits, directRows);
            outcome.result = loaded.result;
            // A success must have delivered as many rows as the page is high. This catches a
            // failure that was swallowed halfway through the picture.
            if (loaded.result == ResultOk &&
                static_cast<int32_t>(loaded.order.size()) != session.info.Height) {
                outcome.problems.push_back("success after " + std::to_string(loaded.order.size()) +
                                           " rows");
            }
            // This relies on the fltInfo just before having left ResumePos at 0, so that a
            // different value can only come from the load.
            if (loaded.result == ResultOpenFailed && session.holder.State &&
                session.holder.State->ResumePos != 0) {
                outcome.problems.push_back(
                    "a load that never opened the file recorded a resume position");
            }
            // fltLoad owns nothing once it returns: the same one block and one handle that fltInfo
            // and the session hold are expected after success and failure alike.
            expectLeftOver(outcome, kernel, 1, 1);
        }
        return outcome;
    };
}

Operation commentRun(Bytes bytes, int32_t page, uint32_t bufferSize) {
    return [=](RecordingKernel& kernel, int service, int nth) {
        TempFile file(bytes);
        Outcome outcome;
        // Never empty, even for size 0, so the check for overwritten bytes has something to look
        // at. In that case the request gets a null buffer, and the result is still expected to be
        // the full length.
        std::vector<uint8_t> buffer(bufferSize ? bufferSize : 1, 0x77);
        CommentRequest request;
        std::memset(&request, 0, sizeof request);
        request.FileName = file.name();
        request.Kind = kCommentKind;
        request.Buffer = bufferSize ? buffer.data() : nullptr;
        request.BufferSize = bufferSize;
        request.PageNumber = page;
        fail(kernel, service, nth);
        outcome.result = filterModule().comment(&request);
        if (outcome.result < 0) {
            for (uint8_t byte : buffer) {
                if (byte != 0x77) {
                    outcome.problems.push_back("failure wrote the buffer");
                    break;
                }
            }
        }
        // fltComment works from the file name and has no holder, so nothing may outlive the call,
        // not even after a success.
        expectLeftOver(outcome, kernel, 0, 0);
        return outcome;
    };
}

// fltSave of a generated page, to a new file or appended to `existing` when it is not empty.
Operation saveRun(Bytes existing, int32_t bits, uint32_t flags) {
    return [=](RecordingKernel& kernel, int service, int nth) {
        TempFile file(existing);
        Outcome outcome;
        SaveHost page;
        page.setGeneratedPage(9, 7, bits,
                              [](int32_t x, int32_t y) { return static_cast<uint8_t>(x * 3 + y); });
        const std::string text = "saved with a comment";
        CommentRecord comment{};
        comment.Text = reinterpret_cast<const uint8_t*>(text.data());
        comment.Length = static_cast<int32_t>(text.size());
        SaveRequest request = makeSaveRequest(page, file.name());
        request.CommentSource = &comment;
        request.Flags = flags;
        request.LoopCount = 2;
        // Without existing bytes the request stays as makeSaveRequest built it. With them both
        // ways of asking for an append are set, the option and a page number above 1.
        if (!existing.empty()) {
            request.Options = kOptionAppend;
            request.PageNumber = 2;
        }
        fail(kernel, service, nth);
        outcome.result = filterModule().save(&request);
        // This holds for every planned failure: the bitmap is prepared once and handed back once,
        // wherever the save stopped.
        if (page.prepares.size() != 1 || page.releases.size() != 1) {
            outcome.problems.push_back(
                "PrepareBitmap called " + std::to_string(page.prepares.size()) +
                " times, ReleaseBitmap " + std::to_string(page.releases.size()));
        } else if (page.releases[0].liveHandles != 0 || page.releases[0].liveBlocks > 1) {
            // When the bitmap is handed back the file must be closed already. The one block
            // allowed is the row buffer, which is passed to ReleaseBitmap and freed by the host,
            // so the count after the save is 0 again.
            outcome.problems.push_back(
                "ReleaseBitmap came with " + std::to_string(page.releases[0].liveHandles) +
                " files open and " + std::to_string(page.releases[0].liveBlocks) + " blocks alive");
        }
        expectLeftOver(outcome, kernel, 0, 0);
        return outcome;
    };
}

// A service not named here must not change the result when it fails. The same holds for the
// default branch of the three functions below.
std::set<int32_t> infoAllowed(Service service) {
    switch (service) {
        case Service::AllocZero: return {ResultNoMemory};
        case Service::Read: return {ResultReadFailed};
        case Service::Seek:
            return {};  // seeks are not checked: the walk goes on from wherever it stands
        default: return {ResultOk};
    }
}

std::set<int32_t> loadAllowed(Service service) {
    switch (service) {
        case Service::Open: return {ResultOpenFailed};
        // A read after the last row (skipping what is left of the page's data) is not examined.
        case Service::Read: return {ResultReadFailed, ResultOk};
        case Service::Alloc:
        case Service::AllocZero:
        case Service::Realloc: return {ResultNoMemory};
        case Service::AllocBitmap: return {kStorageFailure};
        // Too small a row size must not overrun the row buffer; refusing is as good as coping.
        case Service::RowSize: return {ResultOk, ResultNoMemory};
        case Service::Seek: return {};
        default: return {ResultOk};
    }
}

// The successful result of fltComment is the length of the comment, so it has to be passed in for
// each page.
std::set<int32_t> commentAllowed(Service service, int32_t length) {
    switch (service) {
        case Service::Open: return {ResultOpenFailed};
        case Service::Read: return {ResultReadFailed};
        case Service::Alloc:
        case Service::AllocZero:
        case Service::Realloc: return {ResultNoMemory};
        case Service::Seek: return {};
        default: return {length};
    }
}

std::set<int32_t> saveAllowed(Service service) {
    switch (service) {
        // The first open may be the look at the existing file, which only makes a new one.
        case Service::Open: return {ResultOk, ResultCreateFailed};
        case Service::Write: return {ResultWriteFailed};
        case Service::Alloc:
        case Service::AllocZero:
        case Service::Realloc: return {ResultNoMemory};
        case Service::Seek: return {};
        default: return {ResultOk};  // a failed read of the existing file makes a new file
    }
}

std::vector<SweepCase> sweepCases() {
    const Bytes single = singleFile(), multi = multiFile(), interlaced = interlacedFile(),
                text = textFile(), comments = commentFile();
    std::vector<SweepCase> cases;
    auto info = [&](const std::string& name, const Bytes& bytes, int32_t kept, bool loadKept,
                    int32_t target) {
        cases.push_back({"fltInfo " + name, infoRun(bytes, kept, loadKept, target), infoAllowed});
    };
    info("single, page 1", single, 0, false, 1);
    info("multi, last page", multi, 0, false, 99);
    // Kept page 1 has been loaded, so the step to page 2 starts from a state that a load has
    // worked on. The next two cases start from a kept page that was only located, once going
    // forward past a page and once going back.
    info("multi, next page after a load", multi, 1, true, 2);
    info("multi, later page", multi, 1, false, 3);
    info("multi, back to page 1", multi, 3, false, 1);
    info("text, page 2", text, 0, false, 2);
    info("comments, page 2", comments, 0, false, 2);

    auto load = [&](const std::string& name, const Bytes& bytes, int32_t page, int32_t bits,
                    bool direct) {
        cases.push_back({"fltLoad " + name, loadRun(bytes, page, bits, direct), loadAllowed});
    };
    load("single", single, 1, 8, true);
    // The page has 8-bit indices but the bitmap only 3 bits per pixel, so this load has to bring
    // the depth down.
    load("single at 3 bits", single, 1, 3, true);
    load("multi, page 1", multi, 1, 2, true);
    load("multi, local table", multi, 2, 2, true);
    load("multi, interlaced direct", multi, 3, 2, true);
    load("multi, interlaced stored", multi, 3, 2, false);
    load("interlaced stored", interlaced, 1, 3, false);
    load("text page", text, 1, 1, true);
    load("text page at 8 bits", text, 1, 8, true);
    // Neither a global nor a local table is present, so the palette cannot come from the file.
    load(
        "no colour table",
        [] {
            GifBuilder gif;
            return gif.header(5, 5, 0x00).image(0, 0, 5, 5, indices(25, 1), 2).trailer().bytes;
        }(),
        1, 4, true);

    for (const auto& [page, buffer] :
         std::vector<std::pair<int32_t, uint32_t>>{{1, 0}, {1, 64}, {2, 0}, {2, 50}, {9, 1000}}) {
        // Page 9 does not exist. It is expected to give the comment of the last page, 400 bytes,
        // just as page 2 does; buffers of 0 and 50 do not shorten the result.
        const int32_t length = page == 1 ? 21 : 400;
        cases.push_back(
            {"fltComment page " + std::to_string(page) + " buffer " + std::to_string(buffer),
             commentRun(comments, page, buffer),
             [length](Service service) { return commentAllowed(service, length); }});
    }
    cases.push_back({"fltComment multi page 2", commentRun(multi, 2, 512),
                     [](Service service) { return commentAllowed(service, 300); }});

    cases.push_back(
        {"fltSave new 3-bit file", saveRun({}, 3, kSaveLoop | kSaveInterlaced), saveAllowed});
    cases.push_back({"fltSave new 8-bit file",
                     saveRun({}, 8, kSaveBackgroundGiven | kSavePaletteGiven), saveAllowed});
    cases.push_back(
        {"fltSave appended page", saveRun(multi, 2, kSaveLoop | kSaveInterlaced), saveAllowed});
    // The file has a table of 256 entries and the page only 4 bits, so it cannot be appended. The
    // save still succeeds, by writing a new file.
    cases.push_back({"fltSave append refused (depth)", saveRun(single, 4, 0), saveAllowed});
    return cases;
}

TEST(FaultSweep, EveryFailedServiceCallIsReportedAndReleased) {
    RecordingKernel kernel;
    std::vector<std::string> problems;
    int runs = 0;
    for (const SweepCase& sweep : sweepCases()) {
        // The last run for a service ends with its plan unused, because the nth call never came.
        // Without a reset that plan could strike the set-up of the next case.
        kernel.reset();
        const Outcome clean = sweep.run(kernel, -1, 0);
        // A case that does not even work undisturbed would only flood the report, so its sweep is
        // skipped. The test is for negative results because fltComment returns a length instead of
        // ResultOk.
        if (!clean.problems.empty() || clean.result < 0) {
            problems.push_back(sweep.name + " without failures: result " +
                               std::to_string(clean.result) +
                               (clean.problems.empty() ? "" : ", " + clean.problems[0]));
            continue;
        }
        for (int service = 0; service < static_cast<int>(Service::Count); ++service) {
            for (int nth = 1;; ++nth) {
                kernel.reset();  // no plan from the run before may reach this one's set-up
                const Outcome outcome = sweep.run(kernel, service, nth);
                ++runs;
                // Without an injected failure this run equals the clean one, so its outcome needs
                // no check and the next service is due.
                if (kernel.failuresInjected() == 0) break;  // the operation made fewer calls
                const std::string where = sweep.name + ", " +
                                          std::string(serviceName(static_cast<Service>(service))) +
                                          " call " + std::to_string(nth) + " failing: ";
                const std::set<int32_t> allowed = sweep.allowed(static_cast<Service>(service));
                if (!allowed.empty() && !allowed.count(outcome.result)) {
                    problems.push_back(where + "result " + std::to_string(outcome.result));
                }
                for (const std::string& problem : outcome.problems)
                    problems.push_back(where + problem);
                // Stops a sweep whose operation keeps making calls, for example by retrying a
                // failed one, so the test ends with a report.
                if (nth > 5000) {
                    problems.push_back(where + "still reaching further calls");
                    break;
                }
            }
        }
    }
    std::ostringstream report;
    for (size_t i = 0; i < problems.size() && i < 40; ++i) report << "\n  " << problems[i];
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems in " << runs
                                  << " runs:" << report.str();
}

}  // namespace
