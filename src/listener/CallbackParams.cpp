/*
 * Turns a request's form body and query string into one ordered list of name/value pairs and looks
 * values up in it. ReadRequestParams appends the body's pairs first and the query's after them to
 * the same list, so both draw on one limit. Value returns the first match, so a form field wins
 * over a query field of the same name.
 */
#include "listener/CallbackParams.h"

#include <boost/beast/core/string.hpp>

#include "core/Text.h"

namespace vantor {

namespace {

// Beast's ASCII case-insensitive compare, for standard views.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return boost::beast::iequals({a.data(), a.size()}, {b.data(), b.size()});
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool TCallbackParams::AddEncoded(std::string_view encoded, std::size_t maxCount) {
    // Piece by piece: a body of nothing but separators costs no memory, and the count stops it early.
    bool within = true;
    ForEachPiece(encoded, '&', [&](std::string_view piece) {
        if (piece.empty()) return true;
        // Pairs from earlier calls count too: with a limit of 1000 and 990 from the body, the
        // query's eleventh pair is refused and the 1000 stored ones stay.
        if (items_.size() >= maxCount) return within = false;
        // Splitting comes before decoding, so an escaped %3D stays part of its name or value;
        // "a=b=c" gives "a" and "b=c".
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos)
            items_.emplace_back(DecodePercent(piece, true), std::string{});
        else
            items_.emplace_back(DecodePercent(piece.substr(0, eq), true),
                                DecodePercent(piece.substr(eq + 1), true));
        return true;
    });
    return within;
}

std::string TCallbackParams::Value(std::string_view name) const {
    for (const auto& [n, v] : items_)
        if (SameIgnoringCase(n, name)) return v;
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
    // Without a ';' find gives npos, and substr then takes the whole text.
    return SameIgnoringCase(Trim(contentType.substr(0, contentType.find(';'))),
                            "application/x-www-form-urlencoded");
}

bool ReadRequestParams(std::string_view contentType, std::string_view body, std::string_view target,
                       std::size_t maxParams, TCallbackParams& params) {
    if (IsFormContentType(contentType) && !params.AddEncoded(body, maxParams)) return false;
    const std::size_t q = target.find('?');
    return q == std::string_view::npos || params.AddEncoded(target.substr(q + 1), maxParams);
}

}  // namespace vantor
