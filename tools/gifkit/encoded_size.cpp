#include "tools/gifkit/encoded_size.h"

#include <algorithm>
#include <memory>

#include "gif/write/lzw_encoder.h"

namespace {

// The encoder's two blocks, kept by each thread for every page it measures: the optimiser
// measures several candidates of every frame, and clearing the table is the encoder's own work.
struct EncoderTables {
    alignas(8) uint8_t stringTable[gif::kEncoderTableBytes];
    alignas(8) uint8_t pairIndex[gif::kEncoderTableBytes];
};

EncoderTables& threadTables() {
    thread_local std::unique_ptr<EncoderTables> tables(new EncoderTables);
    return *tables;
}

}  // namespace

size_t encodedSize(const uint8_t* indices, int width, int height, int bits) {
    // A 1-bit page still codes with minimum code size 2, as the writer does.
    const int minCodeSize = std::max(bits, 2);
    EncoderTables& tables = threadTables();
    return gif::measurePage(indices, width, height, minCodeSize + 1, tables.stringTable,
                            tables.pairIndex);
}

size_t encodedSize(const std::vector<uint8_t>& indices, int width, int height, int bits) {
    if (indices.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return 0;
    return encodedSize(indices.data(), width, height, bits);
}
