/*
 * Lets the user pick a name type, sends one request for a list of names and shows the parsed
 * candidates as numbered rows. User actions change type_, busy_, result_ or errorText_, and
 * render() then brings the widgets in line with those four fields. generate() is the only path
 * that sends a request: it marks the dialog busy, waits for the reply, parses it and stores either
 * a result or an error text. copyAll() reads the stored result and not the widgets. After the wait
 * nothing may be touched until the dialog is known to be alive and open.
 */
#include "tools/ui/naming_tool_dialog.h"

#include "ai/ai_exception.h"
#include "assistant/ui/lists/list_widgets.h"
#include "core/error_hooks.h"
#include "core/text.h"
#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"
#include "tools/ui/tool_widgets.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace pnd {

namespace {
// The widest a candidate's name is drawn.
constexpr int kNamingNameWidth = 140;
}  // namespace

// Builds the widget tree once. The error, waiting, empty and result widgets share one area, and
// render() decides which of them show.
NamingToolDialog::NamingToolDialog(NamingRequest request, std::optional<QString> title, AppDialog* dialog,
                                   QWidget* parent)
    : QFrame(parent), request_(std::move(request)), title_(std::move(title)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  frame_ = new ToolDialogFrame(QStringLiteral("quick-tool-dialog-naming"), Glyph::note, QStringLiteral("起名"),
                               QStringLiteral("quick-tool-dialog-close-naming"), dialog, this);
  frame_->setFixedWidth(560);
  outer->addWidget(frame_);

  QScrollArea* scroll = plainScrollArea(Qt::Vertical, frame_);
  scroll->setFixedHeight(windowSpan(parent, false, 220, 320, 620));
  // Made without a parent: setWidget() further down hands it to the scroll area, which owns it
  // from then on.
  auto* host = new QWidget;
  auto* col = new QVBoxLayout(host);
  col->setContentsMargins(0, 0, 6, 0);
  col->setSpacing(8);
  col->addWidget(fieldLabel(QStringLiteral("选择类型"), host));
  QStringList keys, labels;
  for (const NameType& t : nameTypes()) {
    keys << t.key;
    labels << t.label;
  }
  types_ = new ChoiceChips(keys, QStringLiteral("naming-type-"), host, labels);
  types_->onPick = [this](const QString& key) { selectType(key); };
  col->addWidget(types_);
  col->addWidget(fieldLabel(QStringLiteral("补充要求（可选）"), host));
  extra_ = new QPlainTextEdit(host);
  extra_->setObjectName(QStringLiteral("naming-extra"));
  extra_->setPlaceholderText(QStringLiteral("例如：古风、带有仙气、适合修仙小说…"));
  extra_->setFixedHeight(64);
  col->addWidget(extra_);

  auto* area = new QWidget(host);
  // The area keeps at least 300 pixels whether it holds a one-line message or a list, so the
  // column moves less when render() swaps them.
  area->setMinimumHeight(300);
  auto* areaCol = new QVBoxLayout(area);
  areaCol->setContentsMargins(0, 0, 0, 0);
  areaCol->setSpacing(8);
  error_ = errorLine(QStringLiteral("naming-error"), area);
  areaCol->addWidget(error_);
  waiting_ = mutedLabel(QStringLiteral("正在起名…（一次 12~20 个候选，稍等几秒）"), area);
  waiting_->setObjectName(QStringLiteral("naming-generating"));
  waiting_->setAlignment(Qt::AlignCenter);
  areaCol->addWidget(waiting_);
  empty_ = mutedLabel(QString(), area);
  empty_->setObjectName(QStringLiteral("naming-empty"));
  empty_->setAlignment(Qt::AlignCenter);
  areaCol->addWidget(empty_);
  resultBox_ = new QWidget(area);
  auto* resultCol = new QVBoxLayout(resultBox_);
  resultCol->setContentsMargins(0, 0, 0, 0);
  resultCol->setSpacing(6);
  auto* head = new QHBoxLayout;
  count_ = plainLabel(QString(), resultBox_);
  count_->setObjectName(QStringLiteral("naming-count"));
  count_->setProperty("pndWeight", QStringLiteral("600"));
  head->addWidget(count_);
  head->addStretch(1);
  QPushButton* copy = listButton(QStringLiteral("复制全部"), QStringLiteral("naming-copy-all"), ButtonLook::text, resultBox_);
  connect(copy, &QPushButton::clicked, this, [this] { copyAll(); });
  head->addWidget(copy);
  regenerate_ = listButton(QStringLiteral("重新生成"), QStringLiteral("naming-regenerate"), ButtonLook::tonal, resultBox_);
  connect(regenerate_, &QPushButton::clicked, this, [this] { spawnGuarded(generate(), QStringLiteral("naming run")); });
  head->addWidget(regenerate_);
  resultCol->addLayout(head);
  notes_ = mutedLabel(QString(), resultBox_);
  notes_->setObjectName(QStringLiteral("naming-notes"));
  notes_->setWordWrap(true);
  resultCol->addWidget(notes_);
  auto* list = new QWidget(resultBox_);
  list->setObjectName(QStringLiteral("naming-list"));
  resultList_ = new QVBoxLayout(list);
  resultList_->setContentsMargins(0, 0, 0, 0);
  resultList_->setSpacing(8);
  resultCol->addWidget(list);
  areaCol->addWidget(resultBox_);
  areaCol->addStretch(1);
  col->addWidget(area);
  col->addStretch(1);
  scroll->setWidget(host);
  frame_->body()->addWidget(scroll, 1);

  generateButton_ = listButton(QStringLiteral("生成名字"), QStringLiteral("naming-generate"), ButtonLook::filled, frame_);
  connect(generateButton_, &QPushButton::clicked, this, [this] { spawnGuarded(generate(), QStringLiteral("naming run")); });
  frame_->body()->addWidget(generateButton_);
  // Without this first call the waiting line and the result box would show together before
  // anything was asked.
  render();
}

// Does nothing while a request runs or when the type is already chosen. A key that nameTypes()
// doesn't hold leaves type_ as it was, yet the list and the error are still cleared.
void NamingToolDialog::selectType(const QString& key) {
  if (busy_ || (type_ && type_->key == key)) return;
  for (const NameType& t : nameTypes())
    if (t.key == key) type_ = t;
  result_.reset();
  errorText_.reset();
  render();
}

// Runs one request from prompt to stored result. busy_ is set before the wait, so a second click
// on either button returns at the first line instead of sending another request.
QCoro::Task<void> NamingToolDialog::generate() {
  if (busy_) co_return;
  if (!type_) {
    errorText_ = QStringLiteral("先选一个类型，再点「生成名字」。");
    render();
    co_return;
  }
  // Type and requirements are copied before the wait, because the text field stays editable while
  // busy. The result then records what was really asked.
  const NameType type = *type_;
  const QString requirements = extra_->toPlainText();
  busy_ = true;
  // Only the error is cleared. result_ stays, hidden while busy, so after a failed or unusable
  // reply the former list comes back with the error above it.
  errorText_.reset();
  render();
  QPointer<NamingToolDialog> alive(this);
  std::exception_ptr failure;
  QString reply;
  // The exception is only stored here, whether the call itself or the wait throws. Success and
  // failure then both pass the check for a closed dialog before any member is written.
  try {
    auto asking = request_(namingSystemPrompt(), buildNamingPrompt(type, requirements, title_), std::nullopt, std::nullopt,
                           requests_);
    reply = co_await std::move(asking);
  } catch (...) {
    failure = std::current_exception();
  }
  // The order matters: frame_ may be read only once alive has shown that this object still exists.
  // On a closed dialog busy_ stays set and nothing is drawn.
  if (!alive || !frame_->isOpen()) co_return;
  busy_ = false;
  if (failure) {
    // For a free channel refusal no error text is set, so the dialog just returns to its earlier
    // state.
    if (!isFreeChannelRefusal(failure)) errorText_ = namingFailureText(errorText(failure), isTimeoutFailure(failure));
  } else {
    NameListParse parse = parseNameList(reply);
    if (parse.candidates.isEmpty()) errorText_ = QStringLiteral("这次没给出清单（大概跑题了），点「生成名字」再试一次。");
    else result_ = Result{type, requirements, std::move(parse)};
  }
  render();
}

// Uses the type and requirements stored with the list, so text typed after the request doesn't get
// into the copy. Without candidates the clipboard is left alone.
void NamingToolDialog::copyAll() {
  if (!result_ || result_->parse.candidates.isEmpty()) return;
  putOnClipboard(namingCopyText(result_->parse.candidates, result_->type, result_->requirements));
  frame_->notice(QStringLiteral("已复制 %1 个名字").arg(result_->parse.candidates.size()));
}

// Redraws everything from the state fields. It must run after each change to them, as the widgets
// don't follow by themselves.
void NamingToolDialog::render() {
  types_->setSelected(type_ ? type_->key : QString());
  types_->setChoicesEnabled(!busy_);
  waiting_->setVisible(busy_);
  showError(error_, busy_ ? QString() : errorText_.value_or(QString()));
  empty_->setVisible(!busy_ && !result_);
  empty_->setText(type_ ? QStringLiteral("点下面的「生成名字」，一次给 12~20 个候选。")
                        : QStringLiteral("先选一个类型，再点下面的「生成名字」。"));
  resultBox_->setVisible(!busy_ && result_);
  regenerate_->setEnabled(!busy_);
  // Without a type the button is off. generate() still tests for it, since it is public and can be
  // called without the button.
  generateButton_->setEnabled(!busy_ && type_);
  generateButton_->setText(busy_ ? QStringLiteral("正在起名…") : QStringLiteral("生成名字"));
  // takeAt() only detaches the layout item, so the row widget and the item are both deleted here.
  // Deleting at once keeps old rows from standing beside new ones with the same object names.
  while (QLayoutItem* item = resultList_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // Comes after the clearing, so dropping a result also removes its rows.
  if (!result_) return;
  const NameListParse& parse = result_->parse;
  count_->setText(QStringLiteral("候选 %1 个").arg(parse.candidates.size()));
  const auto notes = namingNotes(parse);
  notes_->setText(notes.value_or(QString()));
  notes_->setVisible(notes.has_value());
  for (qsizetype i = 0; i < parse.candidates.size(); ++i) {
    auto* row = new QWidget;
    // Object names count from 0 and the visible number from 1: the first candidate is
    // naming-item-0 and shows 1.
    row->setObjectName(QStringLiteral("naming-item-%1").arg(i));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    QLabel* number = plainLabel(QString::number(i + 1), row);
    number->setFixedSize(22, 22);
    number->setAlignment(Qt::AlignCenter);
    // The radius is half of the fixed 22 pixels, which makes the badge a circle.
    number->setStyleSheet(QStringLiteral("border-radius:11px;background:rgba(99,102,241,0.16);font-size:11px;"));
    h->addWidget(number);
    // The name takes at most 140 pixels, a longer one cut with "…" and
    // whole in its tooltip; the note beside it wraps.
    auto* name = new ElidedLabel(parse.candidates[i].name, row);
    name->setObjectName(QStringLiteral("naming-item-name-%1").arg(i));
    name->setProperty("pndWeight", QStringLiteral("700"));
    name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    name->setMaximumWidth(kNamingNameWidth);
    name->setToolTip(parse.candidates[i].name);
    h->addWidget(name);
    if (!parse.candidates[i].note.isEmpty()) {
      QLabel* note = plainLabel(parse.candidates[i].note, row);
      note->setWordWrap(true);
      setStyleProperty(note, "pndTone", QStringLiteral("secondary"));
      h->addWidget(note, 1);
    } else {
      // Takes the width a note would have filled, so number and name stay at the left.
      h->addStretch(1);
    }
    resultList_->addWidget(row);
  }
}

// The factory holds its own copies of request and title, and the dialog gets the box of the app
// dialog as its parent.
QCoro::Task<void> showNamingToolDialog(QWidget* context, NamingRequest request, std::optional<QString> title) {
  auto showing = showAppDialogValue(
      [request, title](AppDialog& d) -> QWidget* { return new NamingToolDialog(request, title, &d, d.box()); },
      context);
  co_await std::move(showing);
}

}  // namespace pnd
