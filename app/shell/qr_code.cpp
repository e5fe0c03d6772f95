/*
 * Turns bytes into a square matrix of dark and light modules through libqrencode, giving none for
 * empty input or a failed encoding.
 */
#include "shell/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace pnd {

std::optional<QrMatrix> encodeQr(const QByteArray& utf8) {
  if (utf8.isEmpty()) return std::nullopt;
  // Version 0 asks for the smallest version that fits.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(utf8.size()), reinterpret_cast<const unsigned char*>(utf8.constData()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || code->version > 39) return std::nullopt;
  QrMatrix m;
  m.version = code->version;
  m.size = code->width;
  m.modules.resize(static_cast<size_t>(m.size) * m.size);
  // Only the lowest bit of a libqrencode module byte is its colour; the others describe its role.
  for (size_t i = 0; i < m.modules.size(); ++i) m.modules[i] = (code->data[i] & 1) != 0;
  return m;
}

}  // namespace pnd
