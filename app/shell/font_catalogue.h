#pragma once

// The interface fonts the writer can choose: two built-in options (the
// shipped LXGW WenKai and the platform's own font), a fixed catalogue of
// open-licence fonts that are downloaded on demand, and fonts the writer
// imports. Downloaded and imported fonts are registered under a family that
// begins with "PndFont-".

#include "core/appearance_settings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace pnd {

inline const QString kFontFamilyPrefix = QStringLiteral("PndFont-");
inline const QString kLxgwFamily = QStringLiteral("LXGW WenKai");

struct BuiltInFontOption {
  QString key;
  QString label;
  std::optional<QString> family;  // none: the toolkit's default font
};
const QList<BuiltInFontOption>& builtInFontOptions();

// The option of fontFamilyKey, else of the default key, else the first.
const BuiltInFontOption& builtInFontOption(const AppearanceSettings& settings);
// None for "system"; customFontFamily for "custom"; else the built-in
// option's family.
std::optional<QString> fontFamilyName(const AppearanceSettings& settings);
// What the page shows as the current font.
QString fontDisplayName(const AppearanceSettings& settings);

// Where each catalogue font is fetched from. The hosts are settings; the
// paths are fixed. A font is only accepted when its SHA-256 is known: the
// catalogue addresses follow moving branches, so without a recorded digest
// nothing ties the bytes to the font that was reviewed.
struct FontCatalogueConfig {
  QString downloadHost;  // the maker's download host (the API base's origin)
  QString cdnHost = QStringLiteral("https://cdn.jsdelivr.net");
  QString wenKaiFallbackUrl =
      QStringLiteral("https://github.com/lxgw/LxgwWenKai/releases/download/v1.522/LXGWWenKai-Regular.ttf");
  QHash<QString, QByteArray> sha256Hex;  // catalogue key -> lower-case hex digest
};
// The configuration in force (defaults until set).
FontCatalogueConfig fontCatalogueConfig();
void setFontCatalogueConfig(const FontCatalogueConfig& config);

struct CatalogueFont {
  QString key;
  QString name;
  QString style;
  QString description;
  QString url;
  std::optional<QString> fallbackUrl;
  QString fileName;
  QString sizeText;
  QString sortKey;
  QString licence;
  bool recommended = false;
  qint64 maxBytes = 0;        // a download larger than this is refused
  QByteArray sha256Hex;       // empty: not known, the font is not downloaded
  QString family() const { return kFontFamilyPrefix + key; }
};

// The 17 entries in table order, addresses resolved against `config`.
QList<CatalogueFont> fontCatalogue(const FontCatalogueConfig& config);
QList<CatalogueFont> fontCatalogue();
std::optional<CatalogueFont> findCatalogueFont(const QString& key);
// File names of catalogue entries that ship with the application.
const QSet<QString>& shippedFontFiles();

// One row of the font picker.
struct FontPickerRow {
  enum class Kind { builtIn, catalogue, imported, importAction };
  Kind kind;
  QString elementKey;   // "appearance-font-option-<key or family>", "appearance-font-import"
  QString title;
  QString subtitle;
  QString secondSubtitle;  // catalogue rows only
  QString value;           // what choosing the row returns
  bool selected = false;
  bool downloaded = false;  // catalogue rows: the family is registered
  std::optional<QString> previewFamily;  // downloaded catalogue rows
};
// The picker's current value: "custom:<family>" while the key is custom,
// else the built-in option's key.
QString fontPickerCurrentValue(const AppearanceSettings& settings);
QList<FontPickerRow> fontPickerRows(const AppearanceSettings& settings, const QList<CatalogueFont>& catalogue);

// "PndFont-" + the stem of `fileName` with every character other than ASCII
// letters, digits, "_", "-" and U+4E00..U+9FA5 replaced by "_".
QString importedFontFamily(const QString& fileName);
// The extension from the last dot when it is at index 1 or later, else ".ttf".
QString fontFileExtension(const QString& fileName);

}  // namespace pnd
