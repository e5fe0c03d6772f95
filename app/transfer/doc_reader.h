#pragma once
// Legacy Word 97-2003 documents (.doc).
#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace pnd {

class DocReadError : public std::runtime_error {
 public:
  explicit DocReadError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// The document's text; throws DocReadError.
QString extractDocText(const QByteArray& bytes);

}  // namespace pnd
