/*
 * A QTemporaryDir that is removed with the object. Path joins a relative name to it; Write and
 * Link first create any missing parent directories and report a failure as a non-fatal test
 * failure, but still return the path.
 */
#pragma once
// A temporary directory with helpers to lay out files and links in it.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace test_support {

class TempTree {
 public:
  // Creates nothing, so it also names paths a test wants to stay absent.
  QString Path(const QString& relative) const { return dir_.path() + QLatin1Char('/') + relative; }
  QString Write(const QString& relative, const QByteArray& content = {}) const {
    QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    return path;
  }
  QString Link(const QString& relative, const QString& target) const {
    QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).path());
    // Makes a symbolic link at `path` that points to `target`.
    EXPECT_TRUE(QFile::link(target, path)) << path.toStdString();
    return path;
  }

 private:
  QTemporaryDir dir_;
};

}  // namespace test_support
