/*
 * Converts bytes to Base64 or an MD5 digest and Base64 back to bytes. Every function wraps its
 * input in a QByteArray without copying; no state is kept.
 */
#include "core/Codec.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace vantor {

namespace {
// The result points into `bytes` and must not outlive them, so callers use it up within one
// expression.
QByteArray Raw(std::string_view bytes) {
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
}
}  // namespace

std::string Base64Flat(std::string_view bytes) {
    return Raw(bytes).toBase64().toStdString();
}

std::string Base64Wrapped(std::string_view bytes) {
    const QByteArray flat = Raw(bytes).toBase64();
    const qsizetype n = flat.size();
    std::string out;
    out.reserve(static_cast<size_t>(n + (n / 76) * 2));
    for (qsizetype pos = 0; pos < n; pos += 76) {
        const qsizetype len = std::min<qsizetype>(76, n - pos);
        out.append(flat.constData() + pos, static_cast<size_t>(len));
        // 57 bytes give 76 characters and a CR LF; 58 give 80, the last 4 without one.
        if (len == 76) out += "\r\n";
    }
    return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
    const auto decoded = QByteArray::fromBase64Encoding(Raw(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded.toStdString();
}

std::string Md5Hex(std::string_view bytes) {
    return QCryptographicHash::hash(Raw(bytes), QCryptographicHash::Md5).toHex().toStdString();
}

}  // namespace vantor
