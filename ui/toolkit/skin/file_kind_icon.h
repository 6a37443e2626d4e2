#pragma once
// The picture a list shows beside a found file: one per kind of file
// (picture, music, document, video, archive, program, folder, other), and
// for a damaged file the same picture with a warning badge.
#include <QIcon>
#include <QString>

namespace zelvo::ui {

// `pictureName` as the engines name it: "FileIcon/video.png", and
// "FileIcon/video_error.png" for a damaged file. An unknown name gives the
// picture of other files.
QIcon FileKindIcon(const QString& pictureName);

}  // namespace zelvo::ui
