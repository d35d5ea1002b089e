#include "tools/gifkit/text_format.h"

#include <cstdio>

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string shortened(const std::string& text, size_t length) {
    std::string out;
    for (unsigned char c : text) {
        if (out.size() == length) return out + "...";
        out += (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
    }
    return out;
}

void reportError(const std::string& file, const std::string& message) {
    std::string line = "gifkit: " + (file.empty() ? "" : file + ": ") + message;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    std::fprintf(stderr, "%s\n", line.c_str());
}

void reportUsageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "gifkit %s: %s (see gifkit %s --help)\n", command.c_str(), message.c_str(), command.c_str());
}
