/*
 * Keeps site events in a locked file of checksummed records. Append encodes a group into one
 * buffer, writes it at the current end, syncs it and only then moves end_; Read goes no further
 * than end_, so it can run beside an append without meeting a half-written record. The caller
 * keeps the read offset and must start again at 0 after Clear. Create and Leftovers hand out
 * objects that own a locked descriptor, which the destructor or Remove closes.
 */
#include "site/EventSpool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace vantor {

namespace {

constexpr std::size_t kHeader = 8;
// A record longer than this is no record of ours: the file is damaged there.
constexpr std::uint32_t kMaxRecord = 256u * 1024 * 1024;

// The common reflected CRC-32, as in zlib: "123456789" gives 0xCBF43926. Leftover files are
// checked with it, so a change here would make their records unreadable.
std::uint32_t Crc32(const char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        c = table[(c ^ static_cast<unsigned char>(data[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Shifts fix the byte order whatever the machine: 300 is stored as 2C 01 00 00.
void PutU32(char* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Without the cast to unsigned char, a byte from 0x80 up could be sign-extended over the higher
// ones.
std::uint32_t GetU32(const char* at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
    return v;
}

// The pinned stream version lets a build with another Qt read the file. FromPayload must read the
// same fields in the same order.
QByteArray Payload(const TSiteEvent& e) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << qint64(e.receivedMs) << e.peer.toUtf8() << e.kind.toUtf8() << quint32(e.params.size());
    for (const auto& [name, value] : e.params) out << name.toUtf8() << value.toUtf8();
    return bytes;
}

// Assigns e only after everything was read, so a failed decode leaves it unchanged.
bool FromPayload(const QByteArray& bytes, TSiteEvent& e) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    qint64 ms = 0;
    QByteArray peer, kind;
    quint32 n = 0;
    in >> ms >> peer >> kind >> n;
    if (in.status() != QDataStream::Ok) return false;
    std::vector<std::pair<std::string, std::string>> params;
    // The count comes from the file, so the reservation is capped; a longer list still grows, and
    // the loop stops once the data runs out.
    params.reserve(std::min<quint32>(n, 4096));
    for (quint32 i = 0; i < n; ++i) {
        QByteArray name, value;
        in >> name >> value;
        if (in.status() != QDataStream::Ok) return false;
        params.emplace_back(name.toStdString(), value.toStdString());
    }
    // Made again as the listener's entry makes it, so the store sees what it would have seen at once.
    e = SiteEventFrom(std::chrono::system_clock::time_point(std::chrono::milliseconds(ms)),
                      std::string_view(peer.constData(), static_cast<std::size_t>(peer.size())),
                      std::string_view(kind.constData(), static_cast<std::size_t>(kind.size())), params);
    return true;
}

QString Reason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens `path` and takes it for this run alone; -1 when it is missing or another process holds it.
int OpenTaken(const QString& path, int flags) {
    // Close-on-exec matters for the lock too: flock belongs to the open file, and a child that
    // inherited the descriptor would keep it held.
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // Fails at once instead of waiting. The lock also conflicts between two opens in one process,
    // so a run does not take its own spool as a leftover.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString Prefix(const QString& storePath) {
    return QFileInfo(storePath).fileName() + QStringLiteral("-spool-");
}

}  // namespace

// The end is 0 for a new file and the file size for a leftover, whose last record may be
// incomplete; Read finds that out.
TEventSpool::TEventSpool(QString path, int fd, std::int64_t end) : path_(std::move(path)), fd_(fd) {
    end_.store(end);
}

TEventSpool::~TEventSpool() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TEventSpool> TEventSpool::Create(const QString& storePath, QString& error) {
    const QFileInfo store(storePath);
    const QString path = store.absolutePath() + '/' + Prefix(storePath) +
                         QString::number(QCoreApplication::applicationPid()) + '-' +
                         QString::number(QDateTime::currentMSecsSinceEpoch());
    // O_EXCL refuses an existing file, so the starting end of 0 is true.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = path + QStringLiteral(": 无法建立暂存文件：") + Reason(errno);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // The reason is taken before close, which may change errno.
        error = path + QStringLiteral(": 无法锁定暂存文件：") + Reason(errno);
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TEventSpool>(new TEventSpool(path, fd, 0));
}

std::vector<std::unique_ptr<TEventSpool>> TEventSpool::Leftovers(const QString& storePath) {
    const QFileInfo store(storePath);
    const QDir dir = store.absoluteDir();
    std::vector<std::unique_ptr<TEventSpool>> found;
    // QDir::Time alone puts the newest first; Reversed makes it oldest first, by modification
    // time.
    const QFileInfoList files =
        dir.entryInfoList({Prefix(storePath) + '*'}, QDir::Files | QDir::Hidden, QDir::Time | QDir::Reversed);
    for (const QFileInfo& f : files) {
        const int fd = OpenTaken(f.absoluteFilePath(), 0);
        if (fd < 0) continue;  // a running writer's
        struct stat st {};
        const std::int64_t size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
        found.push_back(std::unique_ptr<TEventSpool>(new TEventSpool(f.absoluteFilePath(), fd, size)));
    }
    return found;
}

// The group shares one buffer and one sync: payloads of 100 and 50 bytes become 108 + 58 = 166
// bytes.
bool TEventSpool::Append(const QList<TSiteEvent>& events, QString& error) {
    QByteArray bytes;
    for (const TSiteEvent& e : events) {
        const QByteArray payload = Payload(e);
        char header[kHeader];
        PutU32(header, static_cast<std::uint32_t>(payload.size()));
        PutU32(header + 4, Crc32(payload.constData(), static_cast<std::size_t>(payload.size())));
        bytes.append(header, kHeader);
        bytes.append(payload);
    }
    const std::int64_t end = End();
    qsizetype done = 0;
    // pwrite may take only part of the buffer, so the rest follows at end + done. Positional calls
    // leave the shared file position alone, which lets Read use the same descriptor meanwhile.
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.constData() + done,
                                   static_cast<std::size_t>(bytes.size() - done), end + done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes sets no errno, so ENOSPC stands in for it; carrying on instead could
        // loop forever.
        if (n <= 0) {
            // EFBIG (the file size limit) is a full disk as far as the callbacks go.
            error = path_ + QStringLiteral(": 无法写入暂存文件：") + Reason(n < 0 ? errno : ENOSPC);
            // Should this fail too, what is past `end` is a record cut short, which reading stops at.
            [[maybe_unused]] const int cut = ::ftruncate(fd_, end);
            return false;
        }
        done += n;
    }
    // fdatasync also brings the grown file size to disk, without which the new bytes could not be
    // read back.
    if (::fdatasync(fd_) != 0) {
        error = path_ + QStringLiteral(": 无法写入暂存文件：") + Reason(errno);
        [[maybe_unused]] const int cut = ::ftruncate(fd_, end);
        return false;
    }
    end_.store(end + bytes.size(), std::memory_order_release);
    return true;
}

// Adds to out, whose present size counts towards maxEvents. maxBytes is tested before each record,
// so the last may pass it: with a limit of 1000, two payloads of 900 are read. On false, out and
// next still cover the good records before the bad one.
bool TEventSpool::Read(std::int64_t offset, int maxEvents, std::size_t maxBytes, QList<TSiteEvent>& out,
                       std::int64_t& next) {
    next = offset;
    const std::int64_t end = End();
    std::size_t bytes = 0;
    QByteArray payload;
    while (next < end && out.size() < maxEvents && bytes < maxBytes) {
        char header[kHeader];
        if (next + static_cast<std::int64_t>(kHeader) > end ||
            ::pread(fd_, header, kHeader, next) != static_cast<ssize_t>(kHeader))
            return false;
        const std::uint32_t size = GetU32(header);
        // Checked before the buffer grows to this length. With the end at 108, a record at 0
        // claiming 120 bytes would reach 128 and is refused.
        if (size > kMaxRecord || next + static_cast<std::int64_t>(kHeader + size) > end) return false;
        payload.resize(size);
        if (::pread(fd_, payload.data(), size, next + kHeader) != static_cast<ssize_t>(size)) return false;
        if (Crc32(payload.constData(), size) != GetU32(header + 4)) return false;
        TSiteEvent e;
        if (!FromPayload(payload, e)) return false;
        out.append(std::move(e));
        // Moves on only after a full decode, past header and payload: 100 bytes at offset 0 lead
        // to 108.
        next += static_cast<std::int64_t>(kHeader + size);
        bytes += size;
    }
    return true;
}

// The descriptor and its lock stay, so the next Append starts at 0 in the same file. On failure
// end_ is unchanged and the records still count.
bool TEventSpool::Clear(QString& error) {
    if (::ftruncate(fd_, 0) != 0) {
        error = path_ + QStringLiteral(": 无法清空暂存文件：") + Reason(errno);
        return false;
    }
    end_.store(0, std::memory_order_release);
    return true;
}

// Ends the object's use: with the descriptor closed, it can no longer append, read or clear.
void TEventSpool::Remove() {
    // Removed while still held, so no other writer takes it meanwhile.
    ::unlink(QFile::encodeName(path_).constData());
    ::close(fd_);
    // Keeps the destructor from closing a number that may by then belong to another file.
    fd_ = -1;
}

}  // namespace vantor
