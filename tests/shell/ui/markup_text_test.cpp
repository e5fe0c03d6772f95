/*
 * Checks the inline markup parser, the widgets that show its runs, the wallpaper panel and the AI
 * badge. A text goes through parseInlineMarkup into a list of runs, and markupRunsHtml turns that
 * list into escaped rich text, so the parser is pinned down first and the labels after it. The
 * panel tests go the same way, from the fade arithmetic to the colour of a pixel grabbed from a
 * rendered widget.
 */
#include "core/appearance_settings.h"
#include "shell/app_palette.h"
#include "shell/ui/ai_content_badge.h"
#include "shell/ui/markup_text.h"
#include "shell/ui/panel_surface.h"

#include "temp_home.h"

#include <QImage>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace pnd;

// The comparison covers where runs are split as well as their text. Neighbouring runs of the same
// style are not merged: "a**b" gives "a**" and then "b", and a stray closer disappears but still
// leaves "a" and "b" apart.
TEST(InlineMarkup, RunsTable) {
  using R = QList<MarkupRun>;
  struct Case {
    const char* name;
    QString input;
    // The flags are bold first, then italic; an empty input gives an empty list, not one empty
    // run.
    R runs;
  } cases[] = {
      {"bold then italic", QStringLiteral("a**b**c<i>d</i>"),
       R{{"a", false, false}, {"b", true, false}, {"c", false, false}, {"d", false, true}}},
      {"unpaired asterisks shown", QStringLiteral("a**b"), R{{"a**", false, false}, {"b", false, false}}},
      {"stray closer vanishes", QStringLiteral("a</b>b"), R{{"a", false, false}, {"b", false, false}}},
      {"line break with slash", QStringLiteral("a<BR />b"), R{{"a", false, false}, {"\n", false, false}, {"b", false, false}}},
      {"italic inside bold", QStringLiteral("<b>x<i>y</i></b>"), R{{"x", true, false}, {"y", true, true}}},
      {"tags in capitals", QStringLiteral("<B>粗</B>细"), R{{"粗", true, false}, {"细", false, false}}},
      {"bold tag while bold vanishes", QStringLiteral("**a<b>b</b>c"),
       R{{"**", false, false}, {"a", false, false}, {"b", true, false}, {"c", false, false}}},
      {"no markers", QStringLiteral("平常的一句"), R{{"平常的一句", false, false}}},
      {"empty", QString(), R{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseInlineMarkup(c.input), c.runs);
  }
}

TEST(InlineMarkup, RunStyleAndEscapedHtml) {
  QFont base(QStringLiteral("WenQuanYi Micro Hei"), 13);
  const QFont both = markupRunStyle(base, true, true);
  EXPECT_EQ(both.weight(), QFont::Bold);
  EXPECT_TRUE(both.italic());
  EXPECT_EQ(markupRunStyle(base, true, false).weight(), QFont::Bold);
  EXPECT_FALSE(markupRunStyle(base, true, false).italic());
  EXPECT_TRUE(markupRunStyle(base, false, true).italic());
  // With both flags off the font must equal the base, so styling plain runs cannot alter family or
  // size.
  EXPECT_EQ(markupRunStyle(base, false, false), base);

  // A text's own angle brackets are shown, never taken as markup.
  EXPECT_EQ(markupRunsHtml(parseInlineMarkup(QStringLiteral("<script>**x**<br>a&b"))),
            QStringLiteral("&lt;script&gt;<span style=\"font-weight:700;\">x</span><br/>a&amp;b"));

  MarkupText label(QStringLiteral("这段提示词**可以改**"));
  EXPECT_EQ(label.textFormat(), Qt::RichText);
  EXPECT_TRUE(label.wordWrap());
  // The label shows rich text but hands back its source, asterisks included.
  EXPECT_EQ(label.markupText(), QStringLiteral("这段提示词**可以改**"));

  SelectableMarkupText selectable(QStringLiteral("第一行<br/>第二行"));
  EXPECT_EQ(selectable.toPlainText(), QStringLiteral("第一行\n第二行"));
  EXPECT_EQ(selectable.cursorWidth(), 2);
  EXPECT_TRUE(selectable.isReadOnly());
  EXPECT_TRUE(selectable.textInteractionFlags() & Qt::TextSelectableByMouse);
  // Two lines are taller than one, at the same width.
  SelectableMarkupText single(QStringLiteral("第一行"));
  EXPECT_GT(selectable.heightForWidth(300), single.heightForWidth(300));
}

TEST(PanelBackdrop, FadeFactorTable) {
  // With the flag set the result is 1 − x held within 0 to 1: 0.3 gives 0.7, 1.4 gives 0 and −0.2
  // gives 1. With the flag off it is 1 whatever x is.
  struct Row {
    bool flag;
    double x, fade;
  } rows[] = {{true, 1.4, 0.0}, {true, -0.2, 1.0}, {true, 0.3, 0.7}, {false, 0.5, 1.0}, {false, 2.0, 1.0}};
  for (const Row& r : rows) EXPECT_DOUBLE_EQ(fadeFactor(r.flag, r.x), r.fade) << r.flag << " " << r.x;
  AppearanceSettings a = AppearanceSettings::defaults();
  // Glass has no effect until a path is set; after that the fade is 1 − 0.25 = 0.75.
  a.wallpaperGlass = 0.25;
  EXPECT_DOUBLE_EQ(wallpaperFade(a), 1.0);  // no wallpaper
  a.wallpaperPath = QStringLiteral("/tmp/x.png");
  EXPECT_DOUBLE_EQ(wallpaperFade(a), 0.75);
}

namespace {

// Renders the widget at 80 × 60 and reads its middle. Alpha is forced to full so that the result
// can be compared with qRgb values, which are opaque.
QRgb centrePixel(QWidget& w) {
  w.resize(80, 60);
  const QImage img = w.grab().toImage();
  return img.pixel(40, 30) | 0xFF000000;
}

}  // namespace

// Without settings or without a wallpaper the panel is its plain colour; a
// missing picture shows the solid surface; a readable one at glass 1 shows
// the picture unveiled, at glass 0 the surface covers it.
TEST(PanelBackdrop, PaintsColourPictureOrSurface) {
  test::TempHome home;
  QImage red(40, 40, QImage::Format_RGB32);
  // One flat colour, so scaling or cropping the 40 × 40 picture to the panel cannot change what
  // the centre shows.
  red.fill(QColor(200, 10, 10));
  const QString picture = home.root() + QStringLiteral("/壁纸.png");
  ASSERT_TRUE(red.save(picture));
  const QRgb plain = qRgb(10, 120, 30);
  const QRgb surface = AppPalette::of().solidSurface() | 0xFF000000;

  struct Row {
    const char* name;
    std::optional<PanelWallpaper> wallpaper;
    QRgb expected;
    // Follows whether a path is set, not whether the picture loads: the missing file still counts
    // as a wallpaper.
    bool showsWallpaper;
  } rows[] = {
      {"no settings", std::nullopt, plain, false},
      {"no wallpaper", PanelWallpaper{QString(), 1.0}, plain, false},
      {"missing file", PanelWallpaper{home.root() + QStringLiteral("/不存在.png"), 1.0}, surface, true},
      {"picture unveiled", PanelWallpaper{picture, 1.0}, qRgb(200, 10, 10), true},
      {"picture covered", PanelWallpaper{picture, 0.0}, surface, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The init capture copies the row's wallpaper into the provider, so the panel does not depend
    // on the row.
    PanelSurface panel(plain, nullptr, nullptr, [w = r.wallpaper] { return w; });
    EXPECT_EQ(panel.showsWallpaper(), r.showsWallpaper);
    EXPECT_EQ(centrePixel(panel), r.expected);
  }

  // The backdrop alone paints nothing without a wallpaper: its parent shows.
  QWidget host;
  // The host fills itself from its Window colour, which gives the transparent backdrop something
  // known to show through.
  host.setAutoFillBackground(true);
  QPalette pal = host.palette();
  pal.setColor(QPalette::Window, QColor(plain));
  host.setPalette(pal);
  auto* backdrop = new PanelWallpaperBackdrop(nullptr, CornerRadii{8, 8, 8, 8}, &host,
                                              [] { return std::optional<PanelWallpaper>(); });
  (new QVBoxLayout(&host))->addWidget(backdrop);
  EXPECT_EQ(centrePixel(host), plain);
}

TEST(AiContentBadge, ShowsItsTextSmall) {
  AiContentBadge badge;
  EXPECT_EQ(badge.text(), QStringLiteral("AI生成"));
  EXPECT_EQ(badge.textFormat(), Qt::PlainText);
  EXPECT_TRUE(badge.styleSheet().contains(QStringLiteral("font-size: 9px")));
  // Applies the style sheet before measuring; a size hint taken earlier could still be based on
  // the default font.
  badge.ensurePolished();
  EXPECT_LT(badge.sizeHint().height(), 24);
}
