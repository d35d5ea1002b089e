/*
 * Turns text bytes into UTF-8, JSON literals or shortened strings, and prints the tool's messages
 * on standard error. jsonString and shortened pass their input through utf8Text first, so
 * sequenceLength cannot return 0 in their loops, which would otherwise never advance. Warnings and
 * done messages check a shared verbosity level and then go through reportError. That level is a
 * plain variable without a lock, so it must be set before other threads read it.
 */
#include "tools/gifkit/text_format.h"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 (overlong forms, surrogates and
// values beyond U+10FFFF are not well-formed).
size_t sequenceLength(const std::string& text, size_t i) {
    // Plain char may be signed, so without the cast bytes from 0x80 up could compare as negative.
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    uint32_t low = 0;
    uint32_t value = 0;
    // C0 and C1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, low = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, low = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, low = 0x10000, value = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected here, which also keeps the reads below
    // in range.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    // `low` is the smallest value that needs this many bytes: E0 9F BF decodes to 0x7FF, below
    // 0x800, so it is overlong. ED A0 80 gives 0xD800, a surrogate.
    if (value < low || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = sequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// U+0000 to U+001F, U+007F and the C1 controls U+0080 to U+009F (C2 80 to C2 9F).
bool isControl(const std::string& text, size_t i, size_t length) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (length == 1) return lead < 0x20 || lead == 0x7F;
    return length == 2 && lead == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0;
}

}  // namespace

std::string utf8Text(const std::string& bytes) {
    // A single malformed byte makes the whole string Latin-1, so valid multi-byte sequences
    // elsewhere in it are then split into separate characters.
    if (isUtf8(bytes)) return bytes;
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Latin-1 values equal their code points, so two bytes suffice: E9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string jsonString(const std::string& text) {
    const std::string utf8 = utf8Text(text);
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        const size_t length = sequenceLength(utf8, i);
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isControl(utf8, i, length)) {
            const unsigned value = length == 1 ? c : static_cast<unsigned char>(utf8[i + 1]);
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", value);
            out += escaped;
        } else {
            out.append(utf8, i, length);
        }
        i += length;
    }
    return out + "\"";
}

std::string shortened(const std::string& text, size_t length) {
    const std::string utf8 = utf8Text(text);
    std::string out;
    size_t characters = 0;
    for (size_t i = 0; i < utf8.size();) {
        // Tested before appending, so text of exactly `length` characters comes back without dots.
        // The dots are not counted in `length`.
        if (characters == length) return out + "...";
        const size_t bytes = sequenceLength(utf8, i);
        if (isControl(utf8, i, bytes))
            out += '.';
        else
            out.append(utf8, i, bytes);
        ++characters;
        i += bytes;
    }
    return out;
}

void reportError(const std::string& file, const std::string& message) {
    std::string line = "gifkit: " + (file.empty() ? "" : file + ": ") + message;
    // Line breaks in the file name or message would split the report over several lines.
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
}

namespace {
// The tool's own setting, read by every thread once the command has started.
Verbosity chosenVerbosity = Verbosity::Normal;
}  // namespace

void setVerbosity(Verbosity value) { chosenVerbosity = value; }
Verbosity verbosity() { return chosenVerbosity; }

void reportWarning(const std::string& file, const std::string& message) {
    // reportError does not look at the level itself, so direct calls to it print even when quiet.
    if (chosenVerbosity != Verbosity::Quiet) reportError(file, "warning: " + message);
}

void reportDone(const std::string& file, const std::string& message) {
    if (chosenVerbosity == Verbosity::Verbose) reportError(file, message);
}

void reportUsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "gifkit %s: %s (see gifkit %s --help)\n", command.c_str(), message.c_str(),
                 command.c_str());
}
