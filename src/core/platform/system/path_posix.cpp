#include "platform/system/path.h"

#include <QFile>

// A name need not be valid UTF-8: QFile's encoding keeps its bytes through a QString and back.
std::string PathFromText(const QString& text) { return QFile::encodeName(text).toStdString(); }

QString TextFromPath(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }
