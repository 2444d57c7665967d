#pragma once
// The dialogs' settings file "DidaziZez.ini": sections of "key=value" lines, read and
// rewritten in place so that every other line of the file stays as it was. Section and
// key names match without regard to case; a missing file or key reads as the default.
#include <QString>

#include <string>

namespace dz {

inline constexpr const char* SettingsFileName = "DidaziZez.ini";

// Where the settings file is: the path as given when it names a folder, else (empty or
// a bare file name) that name, or "DidaziZez.ini", in the per-user folder
// "$XDG_DATA_HOME/DidaziZez" (or "~/.local/share/DidaziZez"), which is created.
QString ResolveSettingsPath(const std::string& path);

class TDialogSettings {
 public:
  explicit TDialogSettings(QString path) : path_(std::move(path)) {}
  const QString& Path() const { return path_; }

  QString ReadString(const QString& section, const QString& key, const QString& fallback = {}) const;
  // Values are decimal integers; one that is not reads as the default.
  int ReadInt(const QString& section, const QString& key, int fallback) const;
  // False when the file cannot be written.
  bool WriteString(const QString& section, const QString& key, const QString& value) const;
  bool WriteInt(const QString& section, const QString& key, int value) const;

  // The e-mail address last typed into the classic dialog ([User] Email).
  QString Email() const { return ReadString(QStringLiteral("User"), QStringLiteral("Email")); }
  bool SetEmail(const QString& address) const {
    return WriteString(QStringLiteral("User"), QStringLiteral("Email"), address);
  }

 private:
  QString path_;
};

}  // namespace dz
