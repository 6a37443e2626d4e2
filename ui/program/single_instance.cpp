#include "ui/program/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QWindow>

namespace zelvo {
namespace {

constexpr const char* kLockName = "zelvo-video-recovery.lock";
constexpr const char* kSocketName = "zelvo-video-recovery.socket";
constexpr QByteArrayView kShowRequest = "show\n";
// "open " and the image's path in base64 (a path may hold any byte but NUL).
constexpr QByteArrayView kOpenRequest = "open ";
constexpr QByteArrayView kShownReply = "shown\n";
constexpr QByteArrayView kNoWindowReply = "no-window\n";
constexpr qint64 kMaxLine = 8192;

}  // namespace

QString CSingleInstance::DefaultRuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/') && QDir(QString::fromLocal8Bit(runtime)).exists()) return QString::fromLocal8Bit(runtime);
  // No session runtime folder: one of our own that nobody else can enter.
  const QString folder = QStringLiteral("/tmp/zelvo-video-recovery-%1").arg(::getuid());
  const QByteArray path = QFile::encodeName(folder);
  ::mkdir(path.constData(), 0700);
  struct stat info {};
  if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
      (info.st_mode & 077) == 0) {
    return folder;
  }
  return QDir::homePath();
}

CSingleInstance::CSingleInstance(QString runtimeFolder, QObject* parent)
    : QObject(parent),
      lockPath_(runtimeFolder + QLatin1Char('/') + QLatin1String(kLockName)),
      socketPath_(runtimeFolder + QLatin1Char('/') + QLatin1String(kSocketName)) {
  connect(&server_, &QLocalServer::newConnection, this, &CSingleInstance::OnConnection);
}

CSingleInstance::~CSingleInstance() {
  if (lockFd_ >= 0) {
    server_.close();
    ::close(lockFd_);  // releases the lock
  }
}

bool CSingleInstance::Acquire() {
  if (lockFd_ >= 0) return true;
  const QByteArray path = QFile::encodeName(lockPath_);
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A lock file that cannot be opened at all gives no way to tell; like a
  // failed named mutex it counts as no other copy.
  if (fd < 0) return true;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  lockFd_ = fd;
  // Holding the lock, any socket left there belongs to a copy that has ended.
  QLocalServer::removeServer(socketPath_);
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  server_.listen(socketPath_);
  return true;
}

CSingleInstance::Answer CSingleInstance::AskToShow(int timeoutMs, const QString& image) const {
  QLocalSocket socket;
  socket.connectToServer(socketPath_);
  if (!socket.waitForConnected(timeoutMs)) return Answer::NoAnswer;
  const QByteArray request = image.isEmpty() ? kShowRequest.toByteArray()
                                             : kOpenRequest.toByteArray() + QFile::encodeName(image).toBase64() + '\n';
  socket.write(request);
  if (!socket.waitForBytesWritten(timeoutMs)) return Answer::NoAnswer;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(timeoutMs)) return Answer::NoAnswer;
  }
  const QByteArray reply = socket.readLine(kMaxLine);
  if (reply == kShownReply) return Answer::Shown;
  return reply == kNoWindowReply ? Answer::NoWindow : Answer::NoAnswer;
}

void CSingleInstance::OnConnection() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxLine) socket->abort();
        return;
      }
      const QByteArray request = socket->readLine(kMaxLine);
      QString image;
      if (request.startsWith(kOpenRequest) && request.endsWith('\n')) {
        const QByteArray encoded = request.mid(kOpenRequest.size()).chopped(1);
        const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) image = QFile::decodeName(*decoded);
      }
      if (request != kShowRequest && image.isEmpty()) {
        socket->abort();
        return;
      }
      if (window_) {
        // The path comes from another process: only an absolute path to a file is taken.
        if (!image.isEmpty() && openImage_ && QDir::isAbsolutePath(image) && QFileInfo(image).isFile())
          openImage_(image);
        // Shown again, but not pulled in front of the user's work. A window
        // unmapped behind the toolkit's back still counts as visible to it.
        if (window_->isVisible() && window_->windowHandle() && !window_->windowHandle()->isExposed()) {
          window_->hide();
        }
        window_->showNormal();
        socket->write(kShownReply.data(), kShownReply.size());
      } else {
        socket->write(kNoWindowReply.data(), kNoWindowReply.size());
      }
      socket->disconnectFromServer();
    });
  }
}

}  // namespace zelvo
