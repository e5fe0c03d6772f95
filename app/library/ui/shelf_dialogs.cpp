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

QCoro::Task<std::optional<QString>> askText(QString title, QString hint, QString initial, QWidget* context) {
  auto asking = showAppDialog<QString>(
      [title, hint, initial](AppDialog& d) -> QWidget* {
        auto* box = new QWidget;
        box->setMinimumWidth(380);
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(20, 20, 20, 16);
        col->setSpacing(12);
        col->addWidget(titleLabel(title, box));
        auto* field = new QLineEdit(initial, box);
        field->setObjectName(QStringLiteral("text-input-field"));
        field->setPlaceholderText(hint);
        field->selectAll();
        col->addWidget(field);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("取消"), box);
        cancel->setObjectName(QStringLiteral("text-input-cancel"));
        auto* ok = new QPushButton(QStringLiteral("确定"), box);
        ok->setObjectName(QStringLiteral("text-input-ok"));
        ok->setProperty("pndRole", QStringLiteral("primary"));
        QObject::connect(cancel, &QPushButton::clicked, &d, [&d] { d.close(); });
        QObject::connect(ok, &QPushButton::clicked, &d, [&d, field] { d.close(QVariant(field->text())); });
        QObject::connect(field, &QLineEdit::returnPressed, &d, [&d, field] { d.close(QVariant(field->text())); });
        row->addWidget(cancel);
        row->addWidget(ok);
        col->addLayout(row);
        field->setFocus();
        return box;
      },
      context);
  co_return co_await std::move(asking);
}

QCoro::Task<std::optional<QString>> askNovelName(QString current, QWidget* context) {
  auto asking = askText(QStringLiteral("给这本小说改个名字"), QStringLiteral("新的书名（也是文件夹名）"), current, context);
  std::optional<QString> entered = co_await std::move(asking);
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
  l->setTextFormat(Qt::PlainText);
  if (tone) l->setProperty("pndTone", QString::fromLatin1(tone));
  if (size) l->setProperty("pndSize", QString::fromLatin1(size));
  return l;
}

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

void clearLayoutNow(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) clearLayoutNow(inner);
    delete item;
  }
}

}  // namespace pnd
