#pragma once
// Where the skin's layouts, pictures, fonts and colours come from: the skin
// compiled into the program, or a skin folder named in the settings that
// replaces it file by file.
#include <QByteArray>
#include <QString>

namespace zelvo::ui {

class CSkinFiles {
 public:
  // The skin folder from the settings; an empty path uses the built-in skin.
  static void SetSkinFolder(const QString& folder);
  static QString SkinFolder();

  // Path (file or resource) of a skin file such as "xml/MessageBox_Error.ui"
  // or "drive.png"; empty when neither the skin folder nor the built-in skin
  // holds it. A picture named ".png" is also found as the skin's ".svg".
  static QString Resolve(const QString& relativePath);
  static QByteArray Read(const QString& relativePath);
};

}  // namespace zelvo::ui
