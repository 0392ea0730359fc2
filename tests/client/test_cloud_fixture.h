#pragma once
// A client wired to a fake cloud API and a fake authentication server, and readers for what they saw.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

#include "FakeServer.h"
#include "client/Vantor.h"

namespace cloudtest {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Decodes name=value pairs; `plusIsSpace` for form bodies.
inline Pairs DecodePairs(const std::string& text, bool plusIsSpace) {
    Pairs out;
    if (text.empty()) return out;
    const auto decode = [&](QByteArray part) {
        if (plusIsSpace) part.replace('+', ' ');
        return QByteArray::fromPercentEncoding(part).toStdString();
    };
    for (const QByteArray& pair : QByteArray::fromStdString(text).split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0) {
            out.emplace_back(decode(pair), "<no '='>");
        } else {
            out.emplace_back(decode(pair.left(eq)), decode(pair.mid(eq + 1)));
        }
    }
    return out;
}

inline std::string PathOf(const std::string& target) {
    return target.substr(0, target.find('?'));
}

inline std::string QueryOf(const std::string& target) {
    const size_t q = target.find('?');
    return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// Path elements after the leading "/", decoded.
inline QStringList PathElements(const std::string& target) {
    QStringList out;
    const QByteArray path = QByteArray::fromStdString(PathOf(target)).mid(1);
    for (const QByteArray& e : path.split('/')) out << QString::fromUtf8(QByteArray::fromPercentEncoding(e));
    return out;
}

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

inline QStringList Names(const Pairs& pairs) {
    QStringList out;
    for (const auto& p : pairs) out << Q(p.first);
    return out;
}

inline QString Show(const Pairs& pairs) {
    QStringList out;
    for (const auto& [n, v] : pairs) out << Q(n) + "=" + Q(v);
    return out.join(" | ");
}

struct CloudFixture {
    testsupport::FakeServer cloud;
    testsupport::FakeServer authServer;
    TVantor client;
    std::vector<std::string> shown;  // what token showed through the hook

    // `n`: the cloud listens on 127.0.0.n, the authentication server on 127.0.0.(n+1).
    explicit CloudFixture(int n)
        : cloud(testsupport::Loopback(n), 0), authServer(testsupport::Loopback(n + 1), 0) {
        client.UrlRoot = cloud.url();
        client.AuthUrlRoot = authServer.url();
        client.OnCloudMessage = [this](const std::string& text) { shown.push_back(text); };
    }

    // Every credential present: operations send one request each.
    void Ready(const std::string& appId = "app1", const std::string& token = "tok") {
        client.appId = appId;
        client.appKey = "key";
        client.appSecret = "secret";
        client.tokenCode = token;
    }
};

}  // namespace cloudtest
