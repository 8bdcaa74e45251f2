// A file name the window holds as a QString, as the C++ library's file functions take it.
#pragma once

#include <QFile>
#include <QString>
#include <filesystem>

namespace qv {

// Windows file names are UTF-16 already; elsewhere the bytes are the locale's, as Qt encodes them.
inline std::filesystem::path NativePath(const QString& path) {
#ifdef _WIN32
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace qv
