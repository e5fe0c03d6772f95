#pragma once
// The dialog that adds or edits one of the writer's own endpoints: name,
// format, base URL, key (hidden, never shown back) and model name. Saving
// checks the texts and closes with the record; nothing is stored here.
#include "core/endpoint_config.h"
#include "model_settings/endpoint_draft.h"

#include <QCoro/QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace pnd {

inline const QString kPlainHttpWarning = QStringLiteral(
    "这个地址用的是 http，不是 https：API Key 会不加密地发出去，同一网络里的人可能看到。只在你信得过的局域网里这样用。");
// A plain http address of another machine: the key would travel unencrypted.
bool sendsKeyInTheClear(const QString& baseUrl);

// Where the key of the edited endpoint can live: the keyring, or — when no
// keyring answers — memory for this run, or the writer's key file.
struct EndpointKeyStorage {
  bool keyring = true;
  bool inFile = false;
};

inline const QString kKeySessionOnly =
    QStringLiteral("本机没有系统钥匙串：密钥只保留到程序关闭。勾选下面一项，存进只有你能读的本机文件。");
inline const QString kKeyInFileChoice = QStringLiteral("把密钥存进本机文件");
inline const QString kKeyInFile =
    QStringLiteral("本机没有系统钥匙串：这个密钥存在只有你能读的本机文件里（没有加密）。取消勾选就只保留到程序关闭。");

// What the dialog was saved with: the record and the writer's choice for
// its key.
struct EndpointEdit {
  EndpointConfig record;
  bool keyInFile = false;
};

class EndpointEditorDialog : public QWidget {
  Q_OBJECT
 public:
  // `endpoint` none: a new endpoint.
  EndpointEditorDialog(std::optional<EndpointConfig> endpoint, EndpointKeyStorage storage = {}, QWidget* parent = nullptr);

  EndpointDraft draft() const;
  // Runs the save checks: the record, or none with the error shown.
  std::optional<EndpointConfig> trySave();
  QString errorText() const;
  // The writer asked for the key file (only offered without a keyring).
  bool keyInFile() const;

  std::function<void(const EndpointConfig&)> onSaved;
  std::function<void()> onCancelled;

 private:
  std::optional<EndpointConfig> endpoint_;
  QLineEdit* name_;
  QComboBox* protocol_;
  QLineEdit* baseUrl_;
  QLabel* plainHttpWarning_;
  QLineEdit* apiKey_;
  QCheckBox* keyInFile_ = nullptr;
  QLineEdit* model_;
  QLabel* error_;
};

// Opens the editor over the window of `context` and completes with the
// record it was saved with, or none when cancelled or dismissed.
QCoro::Task<std::optional<EndpointEdit>> runEndpointEditor(std::optional<EndpointConfig> endpoint,
                                                          EndpointKeyStorage storage, QWidget* context);

}  // namespace pnd
