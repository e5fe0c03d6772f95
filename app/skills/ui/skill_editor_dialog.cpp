#include "skills/ui/skill_editor_dialog.h"

#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QVBoxLayout>

namespace pnd {

QFont skillEditorFont() {
  const QString family = QStringLiteral("JetBrains Mono");
  QFont font = QFontDatabase::families().contains(family) ? QFont(family) : QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(13);
  font.setStyleHint(QFont::Monospace);
  return font;
}

namespace {

// Line height 1.5 for the whole text, without counting as an edit.
void spaceLines(QPlainTextEdit* edit) {
  QTextBlockFormat format;
  format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
  QTextCursor cursor(edit->document());
  cursor.select(QTextCursor::Document);
  cursor.mergeBlockFormat(format);
  edit->document()->setModified(false);
  edit->document()->clearUndoRedoStacks();
}

// The field's text as it holds it. toPlainText would hand back every
// non-breaking space as a plain one and a line separator as a line break,
// so a file with either would count as edited when nobody touched it.
QString fieldText(const QPlainTextEdit* edit) {
  QString text = edit->document()->toRawText();
  text.replace(QChar::ParagraphSeparator, u'\n');
  return text;
}

// An edited text with the line breaks of the file it came from: the field
// knows only "\n", a file written on Windows keeps its "\r\n".
QString withLineBreaksOf(QString text, const QString& original) {
  const qsizetype crlf = original.count(QStringLiteral("\r\n"));
  const qsizetype lf = original.count(u'\n') - crlf;
  if (crlf > 0 && crlf >= lf) text.replace(u'\n', QStringLiteral("\r\n"));
  return text;
}

QSize bodySize(const QWidget* context) {
  const QScreen* screen = context && context->screen() ? context->screen() : QGuiApplication::primaryScreen();
  const QSize available = screen ? screen->availableGeometry().size() : QSize(1024, 768);
  return {std::clamp(available.width() - 48, 320, 720), std::clamp(available.height() - 240, 240, 560)};
}

}  // namespace

SkillEditorView::SkillEditorView(QString skillId, SkillTextFiles files, AppDialog* dialog, QWidget* parent)
    : QWidget(parent), files_(std::move(files)), dialog_(dialog) {
  setObjectName(QStringLiteral("skill-editor-dialog"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(20, 18, 20, 16);
  col->setSpacing(10);
  QLabel* title = plainLabel(QStringLiteral("编辑 Skill: ") + skillId, this);
  title->setObjectName(QStringLiteral("skill-editor-title"));
  title->setProperty("pndSize", QStringLiteral("16"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  col->addWidget(title);

  tabs_ = new QTabBar(this);
  tabs_->setObjectName(QStringLiteral("skill-editor-tabs"));
  tabs_->setExpanding(false);
  tabs_->setUsesScrollButtons(true);
  tabs_->setDocumentMode(true);
  pages_ = new QStackedWidget(this);
  const QFont font = skillEditorFont();
  for (const auto& [path, text] : files_) {
    tabs_->addTab(path);
    auto* edit = new QPlainTextEdit(pages_);
    edit->setObjectName(QStringLiteral("skill-editor-field"));
    edit->setProperty("skillPath", path);
    edit->setFont(font);
    // The theme's style sheet sets every field's face; this one keeps its own.
    edit->setStyleSheet(QStringLiteral("QPlainTextEdit { font-family: \"%1\"; font-size: 13px; }").arg(font.family()));
    edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    edit->setPlainText(text);
    spaceLines(edit);
    // What counts as unchanged is what the field showed at first, not the
    // file's text: the field cannot hold a "\r".
    shownAtStart_.append(fieldText(edit));
    connect(edit, &QPlainTextEdit::textChanged, this, &SkillEditorView::updateStatus);
    editors_.append(edit);
    pages_->addWidget(edit);
  }
  // A tab button per file, found by its key in tests and by screen readers.
  for (int i = 0; i < tabs_->count(); ++i) tabs_->setTabData(i, QString(QStringLiteral("skill-editor-tab-") + files_[i].first));
  connect(tabs_, &QTabBar::currentChanged, pages_, &QStackedWidget::setCurrentIndex);
  col->addWidget(tabs_);
  const QSize size = bodySize(dialog ? dialog->parentWidget() : nullptr);
  pages_->setFixedSize(size.width(), size.height() - 120);
  col->addWidget(pages_, 1);

  status_ = plainLabel({}, this);
  status_->setObjectName(QStringLiteral("skill-editor-status"));
  status_->setProperty("pndSize", QStringLiteral("12"));
  status_->setProperty("pndTone", QStringLiteral("tertiary"));
  col->addWidget(status_);

  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("skill-editor-cancel"));
  auto* save = new QPushButton(QStringLiteral("保存"), this);
  save->setObjectName(QStringLiteral("skill-editor-save"));
  save->setProperty("pndRole", QStringLiteral("primary"));
  actions->addWidget(cancel);
  actions->addWidget(save);
  col->addLayout(actions);
  connect(cancel, &QPushButton::clicked, this, [this] { finish(false); });
  connect(save, &QPushButton::clicked, this, [this] { finish(true); });
  updateStatus();
}

SkillTextFiles SkillEditorView::changedFiles() const {
  SkillTextFiles changed;
  for (int i = 0; i < files_.size(); ++i) {
    const QString now = fieldText(editors_[i]);
    if (now != shownAtStart_[i]) changed.append({files_[i].first, withLineBreaksOf(now, files_[i].second)});
  }
  return changed;
}

QString SkillEditorView::statusText() const { return status_->text(); }

void SkillEditorView::updateStatus() {
  const qsizetype changed = changedFiles().size();
  status_->setText(changed > 0 ? QStringLiteral("已改动 ") + QString::number(changed) + QStringLiteral(" 个文件（保存时只写这几个）")
                               : QStringLiteral("还没有改动"));
}

void SkillEditorView::finish(bool save) {
  if (done_ || !dialog_) return;
  done_ = true;
  if (!save) {
    dialog_->close();
    return;
  }
  QStringList flat;
  for (const auto& [path, text] : changedFiles()) flat << path << text;
  dialog_->close(QVariant(flat));
}

QCoro::Task<std::optional<SkillTextFiles>> showSkillEditor(QString skillId, SkillTextFiles files, QWidget* context) {
  auto showing = showAppDialog<QStringList>(
      [skillId, files](AppDialog& d) -> QWidget* { return new SkillEditorView(skillId, files, &d, d.box()); }, context);
  const std::optional<QStringList> flat = co_await std::move(showing);
  if (!flat) co_return std::nullopt;
  SkillTextFiles changed;
  for (qsizetype i = 0; i + 1 < flat->size(); i += 2) changed.append({flat->at(i), flat->at(i + 1)});
  co_return changed;
}

}  // namespace pnd
