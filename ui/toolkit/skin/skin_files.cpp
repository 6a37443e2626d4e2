/*
 * Resolves skin file names to paths, with one process-wide skin folder laid over the resources
 * compiled into the program. Resolve checks the form of the name, then searches the folder before
 * the built-in root; Read loads the bytes of what Resolve finds and gives an empty array when
 * there is nothing to read.
 */
#include "ui/toolkit/skin/skin_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace zelvo::ui {
namespace {

QString& Folder() {
  static QString folder;
  return folder;
}

constexpr char kBuiltInRoot[] = ":/skin/";

// A skin file name is relative and stays inside the skin: names like
// "../x" or "/etc/x" are refused.
bool IsSafeRelative(const QString& path) {
  if (path.isEmpty() || QDir::isAbsolutePath(path)) return false;
  // The name must already be in its shortest form: "xml/../a.png" cleans to "a.png", differs from
  // the input and is refused.
  const QString clean = QDir::cleanPath(path);
  return !clean.startsWith(QLatin1String("..")) && clean == path;
}

QString FindIn(const QString& root, const QString& relativePath) {
  if (root.isEmpty()) return {};
  const QString path = root + relativePath;
  return QFileInfo(path).isFile() ? path : QString();
}

QString FindWithVariants(const QString& relativePath) {
  QStringList candidates{relativePath};
  if (relativePath.endsWith(QLatin1String(".png"), Qt::CaseInsensitive))
    candidates << relativePath.chopped(4) + QLatin1String(".svg");
  QString folder = Folder();
  // FindIn joins by plain concatenation, so the slash is needed. An empty folder stays empty,
  // since "/" would search from the root of the file system.
  if (!folder.isEmpty() && !folder.endsWith('/')) folder += '/';
  // Roots form the outer loop, so the folder's "drive.svg" is preferred to a built-in "drive.png".
  for (const QString& root : {folder, QString::fromLatin1(kBuiltInRoot)})
    for (const QString& candidate : candidates)
      if (QString found = FindIn(root, candidate); !found.isEmpty()) return found;
  return {};
}

}  // namespace

void CSkinFiles::SetSkinFolder(const QString& folder) { Folder() = folder; }

QString CSkinFiles::SkinFolder() { return Folder(); }

QString CSkinFiles::Resolve(const QString& relativePath) {
  if (!IsSafeRelative(relativePath)) return {};
  return FindWithVariants(relativePath);
}

QByteArray CSkinFiles::Read(const QString& relativePath) {
  QFile file(Resolve(relativePath));
  if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace zelvo::ui
