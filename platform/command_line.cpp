/*
 * Decodes the arguments one at a time from index 1; a null or malformed one still takes its slot
 * in the list.
 */
#include "platform/command_line.h"

#include <QStringDecoder>
#include <cstring>

namespace pnd::platform {

QStringList commandLineArguments(int argc, const char* const* argv) {
  QStringList out;
  if (!argv) return out;
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) {
      out.append(QString());
      continue;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(argv[i], qsizetype(std::strlen(argv[i]))));
    if (decoder.hasError()) {
      out.append(QString());
      continue;
    }
    if (text.size() > 32767) {
      qsizetype cut = 32767;
      // When unit 32,767 is the first half of a pair, 32,766 units are kept.
      if (text.at(cut - 1).isHighSurrogate()) --cut;  // never split a pair
      text.truncate(cut);
    }
    out.append(text);
  }
  return out;
}

}  // namespace pnd::platform
