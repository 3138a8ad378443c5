/*
 * Writes console lines with terminal control characters turned into visible escapes. print escapes
 * the text and adds the newline before it takes the mutex that all its callers share, so the lock
 * covers only one fwrite and flush per line.
 */
#include "platform/system/Console.hpp"

#include <cstdio>
#include <mutex>

namespace platform {

void Console::print(std::string_view line)
{
    std::string text = escapeControls(line);
    text += '\n';
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string escapeControls(std::string_view text)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else if (byte == 0xc2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) >= 0x80
                   && static_cast<unsigned char>(text[index + 1]) <= 0x9f) {
            const auto code = static_cast<unsigned char>(text[++index]);
            out += "\\u00";
            out += hex[code >> 4];
            out += hex[code & 15];
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

} // namespace platform
