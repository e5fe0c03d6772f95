#pragma once

// QR symbols for the pairing and support cards: byte mode, error correction
// level M, the smallest version that holds the data and the mask with the
// lowest penalty score (libqrencode evaluates all eight).

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace pnd {

struct QrMatrix {
  int version = 0;
  int size = 0;                 // modules per side: 4 × version + 17
  std::vector<bool> modules;    // row-major, true = dark
  bool dark(int row, int column) const { return modules[static_cast<size_t>(row) * size + column]; }
};

// None when the text does not fit version 39 or cannot be encoded.
std::optional<QrMatrix> encodeQr(const QByteArray& utf8);
inline std::optional<QrMatrix> encodeQr(const QString& text) { return encodeQr(text.toUtf8()); }

}  // namespace pnd
