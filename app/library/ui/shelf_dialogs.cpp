/*
 * Supplies what the shelf's dialogs have in common: a coroutine that asks for a novel's new name,
 * the wording of the recycle bin question, and builders for labels and a title row. Nothing is
 * renamed or moved here; the answer or the request goes back to the caller, which acts on it. The
 * look of the widgets is set through dynamic properties such as pndTone and pndSize.
 */
#include "library/ui/shelf_dialogs.h"

#include "core/text.h"
#include "library/novel_shelf.h"
#include "shell/app_palette.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/workspace/window_frame.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace pnd {

namespace {

QLabel* titleLabel(const QString& text, QWidget* parent) {
  auto* title = new QLabel(text, parent);
  title->setTextFormat(Qt::PlainText);
  title->setProperty("pndWeight", QStringLiteral("600"));
  title->setProperty("pndSize", QStringLiteral("15"));
  return title;
}

}  // namespace

QCoro::Task<std::optional<QString>> askNovelName(QString current, QWidget* context) {
  TextPrompt prompt;
  prompt.title = QStringLiteral("给这本小说改个名字");
  prompt.prefill = current;
  prompt.placeholder = QStringLiteral("新的书名（也是文件夹名）");
  prompt.keyPrefix = QStringLiteral("text-input");
  prompt.minimumWidth = 340;
  auto asking = askText(std::move(prompt), context);
  std::optional<QString> entered = co_await std::move(asking);
  // Trimming serves just the emptiness test: an entry of spaces gives nothing, but " A" for the
  // current "A" counts as changed and goes back with its space.
  if (!entered || trimmed(*entered).isEmpty() || *entered == current) co_return std::nullopt;
  co_return entered;
}

ConfirmRequest novelTrashConfirm(const QString& name, const QString& worksRoot, const QString& confirmKey,
                              const QString& cancelKey) {
  return {QStringLiteral("把整本小说移到回收站？"),
          QStringLiteral("「") + name + QStringLiteral("」整个文件夹会移到：\n") + novelRecycleBinPath(worksRoot) +
              QStringLiteral("\n\n不会真的删掉，想找回来去回收站里拿。"),
          QStringLiteral("移到回收站"), confirmKey, cancelKey};
}

QLabel* plainText(const QString& text, QWidget* parent, const char* tone, const char* size) {
  auto* l = new QLabel(text, parent);
  // QLabel guesses the format by default, so a novel name that looks like HTML would be rendered
  // as markup instead of shown as typed.
  l->setTextFormat(Qt::PlainText);
  if (tone) l->setProperty("pndTone", QString::fromLatin1(tone));
  if (size) l->setProperty("pndSize", QString::fromLatin1(size));
  return l;
}

// The layout is returned without an owner and the caller has to add it to one; the widgets in it
// already belong to `parent`.
QHBoxLayout* dialogTitleRow(Glyph glyph, const QString& title, const QString& closeKey, QWidget* parent,
                            std::function<void()> onClose) {
  const AppPalette pal = AppPalette::of(parent);
  auto* head = new QHBoxLayout;
  auto* icon = new QLabel(parent);
  icon->setPixmap(glyphIcon(glyph, qcolor(pal.accent), 18).pixmap(18, 18));
  head->addWidget(icon);
  auto* heading = titleLabel(title, parent);
  head->addWidget(heading);
  head->addStretch(1);
  auto* close = new QToolButton(parent);
  close->setObjectName(closeKey);
  close->setToolTip(QStringLiteral("关闭"));
  close->setProperty("pndRole", QStringLiteral("icon"));
  close->setIcon(glyphIcon(Glyph::cross, qcolor(pal.textSecondary), 16));
  QObject::connect(close, &QToolButton::clicked, parent, std::move(onClose));
  head->addWidget(close);
  return head;
}

}  // namespace pnd
