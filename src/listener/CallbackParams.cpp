#include "listener/CallbackParams.h"

#include "core/Fields.h"

namespace vantor {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string DecodePercent(std::string_view text, bool plusIsBlank) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsBlank) {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    return SanitizeUtf8(bytes);
}

bool TCallbackParams::AddEncoded(std::string_view encoded, std::size_t maxCount) {
    while (!encoded.empty()) {
        const std::size_t amp = encoded.find('&');
        const std::string_view piece = encoded.substr(0, amp);
        encoded = amp == std::string_view::npos ? std::string_view{} : encoded.substr(amp + 1);
        if (piece.empty()) continue;
        if (items_.size() >= maxCount) return false;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            items_.emplace_back(DecodePercent(piece, true), std::string{});
        else
            items_.emplace_back(DecodePercent(piece.substr(0, eq), true),
                                DecodePercent(piece.substr(eq + 1), true));
    }
    return true;
}

std::string TCallbackParams::Value(std::string_view name) const {
    for (const auto& [n, v] : items_)
        if (IEquals(n, name)) return v;
    return {};
}

std::string TCallbackParams::Text() const {
    std::string text;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        if (i > 0) text += "\r\n";
        text += items_[i].first;
        text += '=';
        text += items_[i].second;
    }
    return text;
}

bool IsFormContentType(std::string_view contentType) {
    return IEquals(Trim(contentType.substr(0, contentType.find(';'))), "application/x-www-form-urlencoded");
}

}  // namespace vantor
