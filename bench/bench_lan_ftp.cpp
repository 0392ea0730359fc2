// 200 picture downloads of 100 KB through Offline_DownloadImg, against the curl command line fetching
// the same files, one process and one connection each, from the same FTP server in the same run.
// Prints the ratio (goal: <= 1.2).
#include <curl/curl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "FtpFixture.h"
#include "client/Vantor.h"

namespace {

using Clock = std::chrono::steady_clock;
// Address the FTP fixture serves on and the client is initialised with, so all three downloaders
// fetch from one server.
const std::string kTerminal = "127.0.0.13";
constexpr int kFiles = 200;

// Zero-padded to three digits, so 7 gives p007.jpg and the last of the 200 files is p199.jpg.
QString Name(int i) {
    return QString::asprintf("p%03d.jpg", i);
}

double Seconds(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testsupport::FtpFixture ftp(kTerminal);
    // The fixed seed makes every run serve the same pseudo-random bytes.
    std::mt19937 gen(7);
    for (int i = 0; i < kFiles; ++i) {
        QByteArray bytes(100 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(gen() & 0xFF);
        ftp.addFile("record/day/" + Name(i), bytes);
    }
    QTemporaryDir out;
    // Both folders must exist before the first download: neither QFile nor curl's -o creates
    // missing directories.
    QDir().mkpath(out.filePath("ours"));
    QDir().mkpath(out.filePath("curl"));

    TVantor client;
    client.Offline_initialize(kTerminal, "123456");

    // Times one whole pass over the files, and ends the program at the first failure, so a time is
    // never taken from a partial pass.
    const auto runOurs = [&] {
        const auto t0 = Clock::now();
        for (int i = 0; i < kFiles; ++i) {
            const std::string name = Name(i).toStdString();
            // The host in this URL is not the fixture's. The byte comparison at the end shows
            // whether the fixture's file was the one fetched.
            if (!client.Offline_DownloadImg("ftp://192.168.1.185:8010/record/day/" + name, name,
                                            out.filePath("ours/" + Name(i)).toStdString())) {
                std::fprintf(stderr, "download %s failed: %s\n", name.c_str(), client.rltMsg.c_str());
                std::exit(1);
            }
        }
        return Seconds(t0);
    };
    const auto runCurl = [&] {
        const auto t0 = Clock::now();
        for (int i = 0; i < kFiles; ++i) {
            QProcess curl;
            // "--ftp-port -" selects active mode, where the server connects back for the data. The
            // colon after the user name keeps curl from prompting for a password, and -S keeps
            // error text despite -s, for the message below.
            curl.start("curl", {"-s", "-S", "--ftp-port", "-", "--user", "anonymous:", "-o",
                                out.filePath("curl/" + Name(i)),
                                QString::fromStdString(ftp.url("record/day/" + Name(i).toStdString()))});
            // waitForFinished is also false when curl cannot start or runs past 30 s; the exit
            // code is read only once the process has ended.
            if (!curl.waitForFinished(30000) || curl.exitCode() != 0) {
                std::fprintf(stderr, "curl %d failed: %s\n", i, curl.readAllStandardError().constData());
                std::exit(1);
            }
        }
        return Seconds(t0);
    };

    // For reference only: libcurl in this process, a fresh handle (so a fresh connection) per file and no
    // process start, which is the part of the command line's time that a console never pays.
    const auto runLibcurl = [&] {
        const auto t0 = Clock::now();
        for (int i = 0; i < kFiles; ++i) {
            // Reuses the command line's output paths; WriteOnly truncates what the previous pass
            // left there.
            QFile file(out.filePath("curl/" + Name(i)));
            file.open(QIODevice::WriteOnly);
            CURL* h = curl_easy_init();
            const std::string url = ftp.url("record/day/" + Name(i).toStdString());
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
            curl_easy_setopt(h, CURLOPT_USERPWD, "anonymous:");
            // curl_easy_setopt is variadic, so the unary plus is needed to turn the lambda into a
            // plain function pointer.
            curl_easy_setopt(
                h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* f) {
                    // A failed write returns -1, which as size_t cannot equal the size offered, so
                    // libcurl aborts the transfer with an error.
                    return static_cast<size_t>(static_cast<QFile*>(f)->write(d, static_cast<qint64>(s * n)));
                });
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &file);
            const CURLcode rc = curl_easy_perform(h);
            // Closes this file's connection inside the timed span, as the exit of each curl
            // process does.
            curl_easy_cleanup(h);
            if (rc != CURLE_OK) {
                std::fprintf(stderr, "libcurl %d failed: %s\n", i, curl_easy_strerror(rc));
                std::exit(1);
            }
        }
        return Seconds(t0);
    };

    runOurs();  // warm every path once
    runCurl();
    runLibcurl();
    // Odd, so that after sorting the middle element, index 1 of 3, is the true median.
    constexpr int kRounds = 3;
    std::vector<double> ours, curl, libcurl;
    // The three take turns within each round, so a slow spell of the machine is less likely to
    // burden just one.
    for (int r = 0; r < kRounds; ++r) {
        curl.push_back(runCurl());
        libcurl.push_back(runLibcurl());
        ours.push_back(runOurs());
    }
    // Checked after the clocks have stopped, so reading back costs no measured time. Each round
    // overwrites the same paths, so these are the last round's files.
    for (int i = 0; i < kFiles; ++i) {
        QFile a(out.filePath("ours/" + Name(i))), b(ftp.root() + "/record/day/" + Name(i));
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll()) {
            std::fprintf(stderr, "%s differs from the served file\n", qPrintable(Name(i)));
            return 1;
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(curl.begin(), curl.end());
    std::sort(libcurl.begin(), libcurl.end());
    const double o = ours[kRounds / 2], c = curl[kRounds / 2], l = libcurl[kRounds / 2];
    std::printf("%d downloads of 100 KB, median of %d rounds\n", kFiles, kRounds);
    // Seconds per pass become milliseconds per file: 2 s over 200 files prints as 10.00 ms.
    std::printf("curl command line, one process each: %7.3f s (%.2f ms per file)\n", c, 1000 * c / kFiles);
    std::printf("Offline_DownloadImg:                 %7.3f s (%.2f ms per file)\n", o, 1000 * o / kFiles);
    // Below 1 means the client beat the command line. The goal is only printed; the exit status
    // does not depend on it.
    std::printf("RATIO Offline_DownloadImg / curl = %.3f (goal <= 1.2)\n", o / c);
    std::printf(
        "reference: libcurl in process, one connection each: %7.3f s (%.2f ms per file), ratio %.3f\n", l,
        1000 * l / kFiles, o / l);
    return 0;
}
