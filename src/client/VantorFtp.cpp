// Record and face pictures from the terminal's FTP service: one connection and login per picture.
#include <curl/curl.h>

#include <QDateTime>
#include <QString>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/CurlWatch.h"
#include "client/Vantor.h"
#include "core/Text.h"

using namespace vantor;

namespace {

// The directory of a picture URL: the pieces between the host and the file name, each after "/",
// so ftp://host:port/record/day/a.jpg gives /record/day and ftp://host:port/a.jpg gives nothing.
std::string UrlDirectory(std::string_view url) {
    const std::vector<std::string_view> pieces = SplitOn(url, '/');
    std::string dir;
    if (pieces.size() > 4)
        for (size_t i = 3; i + 1 < pieces.size(); ++i) (dir += '/') += pieces[i];
    return dir;
}

// Anything that would end an FTP command line early.
bool BreaksCommandLine(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos;
}

// Where the picture's bytes go, up to the bound.
struct TPictureSink {
    QSaveFile& file;
    const long long maxBytes;
    long long bytes = 0;
    bool tooLarge = false;
    bool writeFailed = false;
};

size_t WriteToFile(char* data, size_t size, size_t n, void* sink) {
    auto* s = static_cast<TPictureSink*>(sink);
    const auto bytes = static_cast<qint64>(size * n);
    s->bytes += bytes;
    if (s->bytes > s->maxBytes) {
        s->tooLarge = true;
        return 0;  // stops the transfer
    }
    if (s->file.write(data, bytes) != bytes) {
        s->writeFailed = true;
        return 0;
    }
    return size * n;
}

// The server's replies as they come: libcurl hands them to the header callback.
struct TReplies {
    TTransferWatch& watch;
    std::string last;  // the last one that says something about the download
};

// A reply keeps the read time-out at bay. The answer to QUIT (221) says nothing about the download, so the
// reply before it stays the last.
size_t KeepReply(char* data, size_t size, size_t n, void* replies) {
    auto* r = static_cast<TReplies*>(replies);
    r->watch.Moved(size * n);
    const std::string_view line = ReplyLine(data, size * n);
    if (!line.empty() && line.rfind("221", 0) != 0) r->last.assign(line);
    return size * n;
}

// Keeps the control connection's lines of an observed download; the picture bytes are not kept.
int KeepDialogue(CURL*, curl_infotype type, char* data, size_t size, void* record) {
    auto* r = static_cast<TExchangeRecord*>(record);
    if (type == CURLINFO_HEADER_OUT) r->request.Add(data, size);
    if (type == CURLINFO_HEADER_IN) r->reply.Add(data, size);
    return 0;
}

struct CurlCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }  // sends QUIT while the control line is usable
};

}  // namespace

bool TVantor::Offline_DownloadImg(const std::string& ftpUrl, const std::string& ASourceFile,
                                  const std::string& ADestFile) {
    if (!OnActivity) return FtpDownload(ftpUrl, ASourceFile, ADestFile, nullptr);

    TExchangeRecord record;  // the commands sent, the server's replies
    record.target = QString::fromStdString(HostPort(OfflineDeviceIP, IdFTP->Port));
    const bool ok = FtpDownload(ftpUrl, ASourceFile, ADestFile, &record);
    // Finished after the handle has gone, so the time and the dialogue include QUIT.
    OnActivity(std::move(record).Finish(TActivityKind::Ftp, QStringLiteral("FTP"), OutcomeText(ok, rltMsg)));
    return ok;
}

bool TVantor::FtpDownload(const std::string& ftpUrl, const std::string& ASourceFile,
                          const std::string& ADestFile, TExchangeRecord* record) {
    const std::string dir = UrlDirectory(ftpUrl);
    // A name that could end the command line and start another one is refused before anything is sent.
    if (BreaksCommandLine(dir) || BreaksCommandLine(ASourceFile)) {
        rltMsg = "FTP路径含有回车、换行或空字符, 未下载: " + ASourceFile;
        return false;
    }
    if (ASourceFile.empty()) {
        rltMsg = "FTP下载缺少文件名";
        return false;
    }
    if (IdFTP->OnDryRun) {
        IdFTP->OnDryRun("ftp://" + HostPort(OfflineDeviceIP, IdFTP->Port) + "/\r\nUSER anonymous\r\n" +
                        (dir.empty() ? std::string() : "CWD " + dir + "\r\n") + "TYPE I\r\nRETR " +
                        ASourceFile + "\r\n");
        rltMsg = kDryRunText;
        return false;
    }

    // The picture lands in a temporary file beside ADestFile and replaces it only when complete; the
    // temporary file goes away by itself otherwise. It gets the mode a plain new file would get, or the
    // mode of the picture it replaces. Where the folder takes no new file, ADestFile is written in place.
    QSaveFile dest(QFile::decodeName(QByteArray::fromStdString(ADestFile)));
    dest.setDirectWriteFallback(true);
    const auto unwritable = [&] {
        rltMsg = "无法写入文件 " + ADestFile + ": " + dest.errorString().toStdString();
        return false;
    };
    if (!dest.open(QIODevice::WriteOnly)) return unwritable();
    TPictureSink sink{dest, IdFTP->MaxReplyBytes};

    CurlGlobalInit();
    const std::unique_ptr<CURL, CurlCleanup> h(curl_easy_init());
    if (!h) {
        rltMsg = "FTP客户端初始化失败";
        return false;
    }
    char errbuf[CURL_ERROR_SIZE] = {0};
    const std::string base = "ftp://" + HostPort(OfflineDeviceIP, IdFTP->Port) + "/";

    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_USERNAME, "anonymous");
    curl_easy_setopt(c, CURLOPT_PASSWORD, "");
    if (!IdFTP->Passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");  // we offer the data port
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L);                   // TYPE I: bytes unchanged
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    // No SIZE: the server's closing reply (226, or 426 for a broken transfer) decides, and a broken
    // transfer then still ends with QUIT on a usable control connection.
    curl_easy_setopt(c, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(IdFTP->ConnectTimeout));
    // The watch below ends a wait for the server's data connection too (its check comes at least once a
    // second); libcurl's own limit stays two seconds behind it as a backstop.
    curl_easy_setopt(c, CURLOPT_ACCEPTTIMEOUT_MS,
                     static_cast<long>(std::min<long long>(IdFTP->ReadTimeout + 2000LL, LONG_MAX)));
    TTransferWatch watch(IdFTP->AbortFlag());
    watch.Watch(c, IdFTP->ReadTimeout);
    TReplies replies{watch, {}};
    const std::string& lastReply = replies.last;
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, KeepReply);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &replies);
    if (record) {
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds KeepDialogue; nothing is printed
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, KeepDialogue);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, record);
        record->started = true;  // libcurl is asked to connect
    }

    // Before the server has said anything (connection refused, time-out) libcurl's own text says most.
    // Afterwards its error buffer can hold a stale note from setting up the data port, so the text is the
    // error's name and the server's refusal.
    const auto fail = [&](CURLcode rc) {
        if (const auto stopped = watch.Stopped())
            rltMsg = *stopped;
        else if (sink.tooLarge)
            rltMsg = TooLargeReplyText(sink.maxBytes);
        else if (sink.writeFailed)
            return unwritable();
        else if (lastReply.empty())
            rltMsg = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        else if (lastReply[0] == '4' || lastReply[0] == '5')
            rltMsg = std::string(curl_easy_strerror(rc)) + ": " + lastReply;
        else
            rltMsg = curl_easy_strerror(rc);
        return false;
    };

    // Log in and learn the current directory (libcurl asks with PWD); nothing is fetched yet.
    curl_easy_setopt(c, CURLOPT_URL, base.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    if (const CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) return fail(rc);
    const char* entry = nullptr;
    curl_easy_getinfo(c, CURLINFO_FTP_ENTRY_PATH, &entry);

    // Same connection: change directory only when the URL names one the server is not already in.
    // Query encoding escapes "/" too, so each name stays exactly one name when libcurl decodes the path.
    std::string url = base;
    if (!dir.empty() && (!entry || dir != entry)) url += QueryEncode(dir) + "/";
    url += QueryEncode(ASourceFile);
    errbuf[0] = 0;
    watch.Watch(c, IdFTP->ReadTimeout);
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // The connection closes with this transfer, so its QUIT is part of the download's own dialogue.
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (const CURLcode rc = curl_easy_perform(c); rc != CURLE_OK) return fail(rc);

    if (!dest.commit()) return unwritable();
    return true;
}
