/*
 * Builds the form for one endpoint and runs it as a dialog that a coroutine can wait for. The save
 * button calls trySave(), which hands the texts from draft() to the shared check and either shows
 * the error in the open form or passes the record to onSaved. runEndpointEditor() sets that
 * callback to put the record and the key choice into a shared slot and close the dialog, then
 * returns the slot to its caller. Nothing is written to the settings here; that is left to whoever
 * receives the edit.
 */
#include "model_settings/ui/endpoint_editor.h"
#include "shell/app_palette.h"

#include "ai/endpoint_security.h"

#include "shell/ui/app_dialog.h"
#include "shell/ui/controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace pnd {

namespace {

// Adds a bold label, an input and a gap of 6 directly to col. The constructor relies on the input
// being an item of that same layout when it looks up its position with indexOf().
QLineEdit* fieldRow(QVBoxLayout* col, const QString& label, const QString& hint, const QString& key, QWidget* parent) {
  auto* l = plainLabel(label, parent);
  l->setProperty("pndWeight", QStringLiteral("600"));
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(key);
  edit->setPlaceholderText(hint);
  col->addWidget(l);
  col->addWidget(edit);
  col->addSpacing(6);
  return edit;
}

}  // namespace

bool sendsKeyInTheClear(const QString& baseUrl) {
  const QUrl url(baseUrl.trimmed());
  return url.isValid() && url.scheme().compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0 &&
         !url.host().isEmpty() && !isLoopbackHost(url.host());
}

// Lays out all fields empty and fills them from the endpoint only at the end, once every widget
// exists. The storage argument decides which hint the key field shows and whether the key file is
// offered.
EndpointEditorDialog::EndpointEditorDialog(std::optional<EndpointConfig> endpoint, EndpointKeyStorage storage, QWidget* parent)
    : QWidget(parent), endpoint_(std::move(endpoint)) {
  setObjectName(QStringLiteral("endpoint-editor"));
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(24, 20, 24, 20);
  col->setSpacing(4);
  auto* title = plainLabel(endpoint_ ? QStringLiteral("编辑 AI 接口") : QStringLiteral("添加 AI 接口"), this);
  title->setObjectName(QStringLiteral("endpoint-editor-title"));
  title->setProperty("pndSize", QStringLiteral("17"));
  title->setProperty("pndWeight", QStringLiteral("600"));
  col->addWidget(title);
  col->addSpacing(10);
  name_ = fieldRow(col, QStringLiteral("名称"), QStringLiteral("例如：我的 DeepSeek"), QStringLiteral("endpoint-name"), this);
  {
    auto* l = plainLabel(QStringLiteral("接口格式"), this);
    l->setProperty("pndWeight", QStringLiteral("600"));
    protocol_ = new QComboBox(this);
    protocol_->setObjectName(QStringLiteral("endpoint-protocol"));
    protocol_->addItem(QStringLiteral("OpenAI 兼容格式"), int(Protocol::openai));
    protocol_->addItem(QStringLiteral("Anthropic 格式"), int(Protocol::anthropic));
    col->addWidget(l);
    col->addWidget(protocol_);
    col->addSpacing(6);
  }
  baseUrl_ = fieldRow(col, QStringLiteral("接口地址（Base URL）"), QStringLiteral("例如：https://api.deepseek.com/v1"),
                      QStringLiteral("endpoint-baseurl"), this);
  // A key sent over plain http to another machine can be read on the way:
  // allowed for a model in the writer's own network, but said plainly.
  plainHttpWarning_ = plainLabel(kPlainHttpWarning, this);
  plainHttpWarning_->setObjectName(QStringLiteral("endpoint-plain-http-warning"));
  plainHttpWarning_->setWordWrap(true);
  plainHttpWarning_->setProperty("pndTone", QStringLiteral("warning"));
  plainHttpWarning_->setStyleSheet(QStringLiteral("color: #B45309;"));
  plainHttpWarning_->hide();
  col->addWidget(plainHttpWarning_);
  // Checked at each change of the text, so the warning comes and goes while the address is being
  // typed.
  connect(baseUrl_, &QLineEdit::textChanged, this,
          [this](const QString& text) { plainHttpWarning_->setVisible(sendsKeyInTheClear(text)); });
  // Without a keyring the key is not kept past this run unless the writer
  // asks for the key file: the field must not promise otherwise.
  apiKey_ = fieldRow(col, QStringLiteral("API Key"),
                     storage.keyring ? QStringLiteral("只存在你自己这台电脑上") : QStringLiteral("本机没有系统钥匙串"),
                     QStringLiteral("endpoint-apikey"), this);
  // With a keyring this block is skipped and keyInFile_ stays null, which keyInFile() reads as no.
  if (!storage.keyring) {
    auto* sessionOnly = plainLabel(storage.inFile ? kKeyInFile : kKeySessionOnly, this);
    sessionOnly->setObjectName(QStringLiteral("endpoint-key-session-only"));
    sessionOnly->setWordWrap(true);
    sessionOnly->setStyleSheet(QStringLiteral("color: #B45309;"));
    // fieldRow() has already put its gap after the input, so appending would leave the note
    // detached from it. If the input is item 20, the note goes in as 21 and the checkbox as 22,
    // and the gap moves to 23.
    col->insertWidget(col->indexOf(apiKey_) + 1, sessionOnly);
    keyInFile_ = new QCheckBox(kKeyInFileChoice, this);
    keyInFile_->setObjectName(QStringLiteral("endpoint-key-in-file"));
    keyInFile_->setChecked(storage.inFile);
    col->insertWidget(col->indexOf(sessionOnly) + 1, keyInFile_);
    // The note is the context object, so the connection ends with the label the lambda writes to.
    connect(keyInFile_, &QCheckBox::toggled, sessionOnly,
            [sessionOnly](bool inFile) { sessionOnly->setText(inFile ? kKeyInFile : kKeySessionOnly); });
  }
  // Hidden input: Qt refuses copy and drag out of a password field, and the
  // key never goes into a tooltip or accessible text.
  apiKey_->setEchoMode(QLineEdit::Password);
  apiKey_->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
  apiKey_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                               Qt::ImhNoAutoUppercase);
  model_ = fieldRow(col, QStringLiteral("模型名"), QStringLiteral("例如：deepseek-chat"), QStringLiteral("endpoint-model"),
                    this);
  // Created empty and hidden; trySave() fills and shows it when a check fails.
  error_ = plainLabel(QString(), this);
  error_->setObjectName(QStringLiteral("endpoint-error"));
  error_->setWordWrap(true);
  error_->setStyleSheet(errorTextStyleSheet());
  error_->hide();
  col->addWidget(error_);
  col->addSpacing(8);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("cancel-endpoint"));
  auto* save = new QPushButton(QStringLiteral("保存"), this);
  save->setObjectName(QStringLiteral("save-endpoint"));
  save->setProperty("pndRole", QStringLiteral("primary"));
  save->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(save);
  col->addLayout(buttons);
  // Both callbacks are optional and are tested first, since calling an empty std::function throws.
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (onCancelled) onCancelled();
  });
  // A failed check returns no record, so the form stays open with its texts and the error.
  connect(save, &QPushButton::clicked, this, [this] {
    if (auto record = trySave(); record && onSaved) onSaved(*record);
  });
  // Enter in the last field saves, as the default button would in a form
  // (the dialog is a plain widget, so the default button alone does not).
  connect(model_, &QLineEdit::returnPressed, save, &QPushButton::click);
  if (endpoint_) {
    name_->setText(endpoint_->name);
    // The numbers follow the order of the addItem() calls: 0 is OpenAI, 1 is Anthropic. draft()
    // reads the same positions, so a new order must be changed in all three places.
    protocol_->setCurrentIndex(endpoint_->protocol == Protocol::anthropic ? 1 : 0);
    baseUrl_->setText(endpoint_->baseUrl);
    plainHttpWarning_->setVisible(sendsKeyInTheClear(endpoint_->baseUrl));
    // An endpoint without a key gives an empty field.
    apiKey_->setText(endpoint_->apiKey.value_or(QString()));
    model_->setText(endpoint_->modelId);
  }
}

// Takes the texts exactly as typed, spaces included; checking them is left to
// checkEndpointDraft().
EndpointDraft EndpointEditorDialog::draft() const {
  EndpointDraft d;
  d.name = name_->text();
  d.baseUrl = baseUrl_->text();
  d.apiKey = apiKey_->text();
  d.modelId = model_->text();
  // A choice of nothing counts as the OpenAI-compatible format.
  d.protocol = protocol_->currentIndex() == 1 ? Protocol::anthropic : Protocol::openai;
  return d;
}

// The check answers with either a message or a finished record. An edit passes the id of its
// endpoint so that the record still refers to it, while a new endpoint passes an empty one.
std::optional<EndpointConfig> EndpointEditorDialog::trySave() {
  auto checked = checkEndpointDraft(draft(), endpoint_ ? endpoint_->id : QString());
  if (auto* message = std::get_if<QString>(&checked)) {
    error_->setText(*message);
    error_->show();
    return std::nullopt;
  }
  return std::get<EndpointConfig>(std::move(checked));
}

QString EndpointEditorDialog::errorText() const { return error_->text(); }

// False both when the box is unticked and when it was never offered.
bool EndpointEditorDialog::keyInFile() const { return keyInFile_ && keyInFile_->isChecked(); }

QCoro::Task<std::optional<EndpointEdit>> runEndpointEditor(std::optional<EndpointConfig> endpoint,
                                                          EndpointKeyStorage storage, QWidget* context) {
  // The record travels beside the dialog's answer, so no metatype is needed.
  auto result = std::make_shared<std::optional<EndpointEdit>>();
  const int windowWidth = context && context->window() ? context->window()->width() : 460;
  auto builder = [endpoint, storage, result, windowWidth](AppDialog& dialog) -> QWidget* {
    auto* editor = new EndpointEditorDialog(endpoint, storage);
    // The form leaves 48 pixels of the window free within limits of 280 and 460. A window 1000
    // wide gives 460, one of 400 gives 352, and one of 300 gives 280 instead of 252.
    editor->setFixedWidth(std::clamp(windowWidth - 48, 280, 460));
    QPointer<AppDialog> guard(&dialog);
    QPointer<EndpointEditorDialog> self(editor);
    // The slot must be filled before close(), because closing lets the waiting coroutine go on and
    // read it. The slot is shared, so it lives as long as either side needs it.
    editor->onSaved = [guard, self, result](const EndpointConfig& record) {
      *result = EndpointEdit{record, self && self->keyInFile()};
      if (guard) guard->close(QVariant(true));
    };
    editor->onCancelled = [guard] {
      if (guard) guard->close();
    };
    // On a low screen the form scrolls: the note on the key stays whole.
    return new DialogScrollArea(editor);
  };
  auto showing = showAppDialogValue(std::move(builder), context);
  const auto answer = co_await std::move(showing);
  // Only onSaved fills the slot, so a cancelled dialog yields none whether or not close()
  // delivered an answer.
  if (!answer) co_return std::nullopt;
  co_return *result;
}

}  // namespace pnd
