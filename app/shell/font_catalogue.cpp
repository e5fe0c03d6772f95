/*
 * Turns a fixed table of downloadable fonts, two built-in options and the saved appearance
 * settings into the rows of the font picker. fontCatalogue joins each table row with the hosts and
 * digests of the configuration, which lives in one process-wide slot filled by
 * setFontCatalogueConfig; while that is empty, defaults apply. fontPickerRows then puts built-in
 * options, catalogue and imported fonts in order and gives each row a value that tells what
 * choosing it means.
 */
#include "shell/font_catalogue.h"

#include "core/api_url.h"

#include <QUrl>
#include <algorithm>

namespace pnd {

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Empty until setFontCatalogueConfig is called, which is how fontCatalogueConfig tells a set
// configuration from the defaults. Being a local static, it is built on first use and does not
// depend on the start-up order of other files.
std::optional<FontCatalogueConfig>& configSlot() {
  static std::optional<FontCatalogueConfig> config;
  return config;
}

// Keeps scheme, host and port. A base without a scheme or host gives an empty string, so xiawu's
// address becomes a bare path; downloadUrlToFile answers that with badUrl and the download moves
// on to the fallback address.
QString origin(const QString& base) {
  const QUrl u(base);
  if (!u.isValid() || u.scheme().isEmpty() || u.host().isEmpty()) return {};
  return u.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
      .toString(QUrl::StripTrailingSlash);
}

QString joinHost(const QString& host, const QString& path) {
  QString h = host;
  while (h.endsWith(QLatin1Char('/'))) h.chop(1);
  return h + path;
}

struct Row {
  const char16_t* key;
  const char16_t* name;
  const char16_t* style;
  const char16_t* description;
  const char16_t* fileName;
  const char16_t* sizeText;
  const char16_t* sortKey;
  const char16_t* cdnFolder;  // nullptr: not from the font repository's ofl folder
  qint64 maxMiB;
};

// The key looks up the digest, forms the prefixed family and names the file on disk, so renaming
// it cuts the link to fonts already recorded in the settings. sizeText is only shown; the limit
// that counts is the last column, about twice that size or more. A row with a null cdnFolder needs
// its own branch in fontCatalogue.
const Row kRows[] = {
    {u"xiawu", u"霞鹜文楷", u"楷体", u"屏幕长文阅读优化，写作正文首选", u"LXGWWenKai-Regular.ttf", u"约 24.4 MB",
     u"xiawuwenkai", nullptr, 48},
    {u"xiawutc", u"霞鹜文楷 TC", u"楷体", u"繁体优先的同款楷体，古文/繁体稿更整齐", u"LXGWWenKaiTC-Regular.ttf",
     u"约 12 MB", u"xiawuwenkaitc", u"lxgwwenkaitc", 24},
    {u"mashanzheng", u"马善政毛笔楷书", u"楷体", u"毛笔笔意的楷书，标题与引文很有味道", u"MaShanZheng-Regular.ttf",
     u"约 6 MB", u"mashanzheng", u"mashanzheng", 12},
    {u"kleeone", u"Klee One（克莱因）", u"楷体", u"日式教科书楷体（Fontworks 出品），干净克制",
     u"KleeOne-Regular.ttf", u"约 8 MB", u"kleeone", u"kleeone", 16},
    {u"zhimangxing", u"志莽行书", u"行书", u"行书连笔，适合卷首语、书信体段落", u"ZhiMangXing-Regular.ttf",
     u"约 4 MB", u"zhimangxing", u"zhimangxing", 8},
    {u"liujianmaocao", u"刘建毛草", u"草书", u"毛草体，做引子、题记很有手写味", u"LiuJianMaoCao-Regular.ttf",
     u"约 5 MB", u"liujianmaocao", u"liujianmaocao", 10},
    {u"longcang", u"龙藏体", u"手写", u"随手写的行楷，日记体、随笔段落合适", u"LongCang-Regular.ttf", u"约 5 MB",
     u"longcangti", u"longcang", 10},
    {u"zcoolxiaowei", u"站酷小薇", u"宋体", u"细宋小标题，正式又轻快", u"ZCOOLXiaoWei-Regular.ttf", u"约 6 MB",
     u"zhankuxiaowei", u"zcoolxiaowei", 12},
    {u"zcoolkuaile", u"站酷快乐体", u"圆体", u"圆润活泼，做轻松题材的标题", u"ZCOOLKuaiLe-Regular.ttf",
     u"约 1.4 MB", u"zhankukuaileti", u"zcoolkuaile", 4},
    {u"zcoolhuangyou", u"站酷庆科黄油体", u"黑体", u"粗圆黑体，章节大标题很有分量",
     u"ZCOOLQingKeHuangYou-Regular.ttf", u"约 8 MB", u"zhankuqingke", u"zcoolqingkehuangyou", 16},
    {u"notosanssc", u"思源黑体·可变", u"黑体", u"Google 版思源黑体（可变字重），界面感更强", u"NotoSansSC-VF.ttf",
     u"约 17 MB", u"siyuanheiti", nullptr, 36},
    {u"siyuansongti", u"思源宋体（Noto Serif SC）", u"宋体", u"当年随包的那款宋体，长文正文的衬线底子",
     u"NotoSerifSC-Regular.otf", u"约 11 MB", u"siyuansongti", nullptr, 24},
    {u"shippori", u"Shippori Mincho（明朝）", u"明朝体", u"日式明朝，横细竖粗，正式排版感",
     u"ShipporiMincho-Regular.ttf", u"约 8 MB", u"shippori", u"shipporimincho", 16},
    {u"zenold", u"Zen Old Mincho（古明朝）", u"明朝体", u"老式明朝，衬线更硬，适合历史题材",
     u"ZenOldMincho-Regular.ttf", u"约 5 MB", u"zenoldmincho", u"zenoldmincho", 10},
    {u"kaisei", u"Kaisei Opti（正楷明朝）", u"明朝体", u"明朝体里偏圆润的一支，长文耐读", u"KaiseiOpti-Regular.ttf",
     u"约 4 MB", u"kaiseiopti", u"kaiseiopti", 8},
    {u"zenmaru", u"Zen Maru Gothic（圆黑）", u"圆体", u"圆角黑体，温柔不刺眼", u"ZenMaruGothic-Regular.ttf",
     u"约 4 MB", u"zenmarugothic", u"zenmarugothic", 8},
    {u"hachi", u"Hachi Maru Pop（手写圆体）", u"手写", u"马克笔手写感，做轻松的小标题", u"HachiMaruPop-Regular.ttf",
     u"约 4 MB", u"hachimarupop", u"hachimarupop", 8},
};

QString q(const char16_t* s) { return s ? QString::fromUtf16(s) : QString(); }

// Works on single UTF-16 units, so a character outside the basic plane arrives as two surrogates,
// fails twice and ends up as two underscores.
bool isFamilyChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
         (u >= 0x4E00 && u <= 0x9FA5);
}

}  // namespace

const QList<BuiltInFontOption>& builtInFontOptions() {
  static const QList<BuiltInFontOption> options = {
      {QStringLiteral("lxgw"), QStringLiteral("霞鹜文楷（随包 · 默认）"), kLxgwFamily},
      {QStringLiteral("system"), QStringLiteral("跟随系统"), std::nullopt},
  };
  return options;
}

// The key custom matches no option and lands on the default, so callers that treat custom fonts
// differently test for it first. The reference points into the static list and stays valid for the
// life of the process.
const BuiltInFontOption& builtInFontOption(const AppearanceSettings& s) {
  const auto& options = builtInFontOptions();
  for (const auto& o : options)
    if (o.key == s.fontFamilyKey) return o;
  for (const auto& o : options)
    if (o.key == defaultFontFamilyKey()) return o;
  return options.front();
}

std::optional<QString> fontFamilyName(const AppearanceSettings& s) {
  if (s.fontFamilyKey == QStringLiteral("system")) return std::nullopt;
  if (s.fontFamilyKey == QStringLiteral("custom")) return s.customFontFamily;
  return builtInFontOption(s).family;
}

QString fontDisplayName(const AppearanceSettings& s) {
  if (s.fontFamilyKey == QStringLiteral("custom")) return s.customFontFamily.value_or(QStringLiteral("跟随系统"));
  return builtInFontOption(s).label;
}

FontCatalogueConfig fontCatalogueConfig() {
  if (configSlot()) return *configSlot();
  FontCatalogueConfig c;
  c.downloadHost = origin(builtInApiBase());
  return c;
}

void setFontCatalogueConfig(const FontCatalogueConfig& config) { configSlot() = config; }

QList<CatalogueFont> fontCatalogue(const FontCatalogueConfig& config) {
  QList<CatalogueFont> out;
  for (const Row& r : kRows) {
    CatalogueFont f;
    f.key = q(r.key);
    f.name = q(r.name);
    f.style = q(r.style);
    f.description = q(r.description);
    f.fileName = q(r.fileName);
    f.sizeText = q(r.sizeText);
    f.sortKey = q(r.sortKey);
    f.licence = QStringLiteral("SIL OFL 1.1");
    // For example 48 MiB gives 50,331,648 bytes, the value downloadUrlToFile compares with the
    // announced and the received size.
    f.maxBytes = r.maxMiB * kMiB;
    // A key without a recorded digest gives an empty array, which the download refuses unless its
    // limits allow unverified files.
    f.sha256Hex = config.sha256Hex.value(f.key).toLower();
    if (f.key == QStringLiteral("xiawu")) {
      f.recommended = true;
      f.url = joinHost(config.downloadHost, QStringLiteral("/dl/e7d1a0c4b9f28e63d5a17c0b4f926e38/LXGWWenKai-Regular.ttf"));
      f.fallbackUrl = config.wenKaiFallbackUrl;
    } else if (f.key == QStringLiteral("notosanssc")) {
      // The stored name differs from fileName, and its square brackets are written
      // percent-encoded, so the general rule below cannot build this address.
      f.url = joinHost(config.cdnHost, QStringLiteral("/gh/google/fonts@main/ofl/notosanssc/NotoSansSC%5Bwght%5D.ttf"));
    } else if (f.key == QStringLiteral("siyuansongti")) {
      f.url = joinHost(config.cdnHost, QStringLiteral("/gh/notofonts/noto-cjk@main/Serif/SubsetOTF/SC/NotoSerifSC-Regular.otf"));
    } else {
      f.url = joinHost(config.cdnHost, QStringLiteral("/gh/google/fonts@main/ofl/") + q(r.cdnFolder) +
                                           QLatin1Char('/') + f.fileName);
    }
    out << f;
  }
  return out;
}

QList<CatalogueFont> fontCatalogue() { return fontCatalogue(fontCatalogueConfig()); }

std::optional<CatalogueFont> findCatalogueFont(const QString& key) {
  for (const auto& f : fontCatalogue())
    if (f.key == key) return f;
  return std::nullopt;
}

const QSet<QString>& shippedFontFiles() {
  static const QSet<QString> files = {QStringLiteral("LXGWWenKai-Regular.ttf")};
  return files;
}

// An unknown key yields the key of the option it falls back to, so a built-in row is still marked.
// Custom without a saved family yields a bare "custom:", which matches no row.
QString fontPickerCurrentValue(const AppearanceSettings& s) {
  if (s.fontFamilyKey == QStringLiteral("custom"))
    return QStringLiteral("custom:") + s.customFontFamily.value_or(QString());
  return builtInFontOption(s).key;
}

QList<FontPickerRow> fontPickerRows(const AppearanceSettings& s, const QList<CatalogueFont>& catalogue) {
  using Kind = FontPickerRow::Kind;
  const QString current = fontPickerCurrentValue(s);
  const QString optionPrefix = QStringLiteral("appearance-font-option-");
  QList<FontPickerRow> rows;
  for (const auto& o : builtInFontOptions()) {
    FontPickerRow r{Kind::builtIn, optionPrefix + o.key, o.label,
                    o.family ? QString(QStringLiteral("已内置，不用下载 · ") + *o.family)
                             : QStringLiteral("不指定字体，用系统自己的"),
                    {}, o.key, false, false, std::nullopt};
    r.selected = current == o.key;
    rows << r;
  }
  QList<CatalogueFont> shown;
  for (const auto& f : catalogue)
    if (!shippedFontFiles().contains(f.fileName)) shown << f;
  // Sort keys are Latin text, so Chinese titles get a fixed order that does not depend on the
  // locale: shippori comes before siyuanheiti, since h sorts before i. Equal keys keep their table
  // order.
  std::stable_sort(shown.begin(), shown.end(), [](const CatalogueFont& a, const CatalogueFont& b) {
    if (a.recommended != b.recommended) return a.recommended;
    return a.sortKey < b.sortKey;  // UTF-16 code units
  });
  for (const auto& f : shown) {
    // Taken from the settings, not from the disk or the font registry. It decides the row's value:
    // kleeone gives download:kleeone before and custom:PndFont-kleeone after, so the value names
    // either a font to fetch or a family to select.
    const bool downloaded = s.importedFonts.contains(f.family());
    FontPickerRow r{Kind::catalogue, optionPrefix + f.key, f.name, f.style + QStringLiteral(" · ") + f.description,
                    downloaded ? QString(QStringLiteral("已下载 · ") + f.licence)
                               : QString(QStringLiteral("未下载 · ") + f.sizeText + QStringLiteral(" · ") + f.licence),
                    downloaded ? QString(QStringLiteral("custom:") + f.family()) : QString(QStringLiteral("download:") + f.key),
                    false, false, std::nullopt};
    r.downloaded = downloaded;
    r.selected = current == QStringLiteral("custom:") + f.family();
    if (downloaded) r.previewFamily = f.family();
    rows << r;
  }
  for (auto it = s.importedFonts.cbegin(); it != s.importedFonts.cend(); ++it) {
    QString title = it.key();
    title.remove(kFontFamilyPrefix);
    FontPickerRow r{Kind::imported, optionPrefix + it.key(), title, QStringLiteral("你导入的字体"), {},
                    QStringLiteral("custom:") + it.key(), false, false, std::nullopt};
    r.selected = s.fontFamilyKey == QStringLiteral("custom") && s.customFontFamily == it.key();
    rows << r;
  }
  rows << FontPickerRow{Kind::importAction, QStringLiteral("appearance-font-import"), QStringLiteral("导入字体文件…"),
                        QStringLiteral("支持 .ttf / .otf"), {}, QStringLiteral("import"),
                        false, false, std::nullopt};
  return rows;
}

QString importedFontFamily(const QString& fileName) {
  // A dot at index 0 does not start an extension. "My Font.v2.ttf" gives the stem "My Font.v2" and
  // the family PndFont-My_Font_v2, while ".ttf" is kept whole and gives PndFont-_ttf.
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  QString stem = dot >= 1 ? fileName.left(dot) : fileName;
  for (QChar& c : stem)
    if (!isFamilyChar(c)) c = QLatin1Char('_');
  return kFontFamilyPrefix + stem;
}

QString fontFileExtension(const QString& fileName) {
  const int dot = fileName.lastIndexOf(QLatin1Char('.'));
  // Keeps the dot and the letter case, so A.TTF gives .TTF.
  return dot >= 1 ? fileName.mid(dot) : QStringLiteral(".ttf");
}

}  // namespace pnd
