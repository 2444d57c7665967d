/*
 * Reads and rewrites an INI-style file line by line. Every read and every write rereads the whole
 * file through ReadLines, so nothing is cached between calls. While scanning, each "[name]" line
 * sets the current section, and a key matches only inside the section asked for. A write replaces
 * the first matching key line, or inserts a new one after the section's last non-blank line, or
 * appends a new section, then saves through QSaveFile.
 */
#include "dialogs/DialogSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace dz {

// Any '/' counts as a folder part, so "./x.ini" or "/etc/x.ini" comes back unchanged and no folder
// is made. Only a bare name goes into the per-user folder. The result of mkpath is not checked: a
// folder that cannot be made shows up later as a read of no lines or a failed write.
QString ResolveSettingsPath(const std::string& path) {
  QString name = QString::fromStdString(path);
  if (name.isEmpty()) name = QString::fromLatin1(SettingsFileName);
  if (name.contains(QLatin1Char('/'))) return name;
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
  const QString folder = base + QStringLiteral("/DidaziZez");
  QDir().mkpath(folder);
  return folder + QLatin1Char('/') + name;
}

namespace {

// A file that cannot be opened reads as no lines, the same as an empty file. CR LF becomes LF
// before the split, and the empty piece after a final newline is dropped, so "a\nb\n" gives two
// lines, not three.
QStringList ReadLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(file.readAll());
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

// The section name of a "[name]" line, or a null string for any other line.
QString SectionOf(const QString& line) {
  const QString t = line.trimmed();
  if (t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']'))) return t.mid(1, t.size() - 2).trimmed();
  return {};
}

// The key of a "key=value" line, or a null string.
QString KeyOf(const QString& line) {
  const qsizetype eq = line.indexOf(QLatin1Char('='));
  // eq <= 0 rejects a line without '=' and one that starts with '='. A line whose first non-blank
  // character is ';' is a comment even when it holds '='. Blanks around the key are dropped, so "
  // Email = x" yields "Email".
  if (eq <= 0 || line.trimmed().startsWith(QLatin1Char(';'))) return {};
  return line.left(eq).trimmed();
}

bool Same(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

QString TDialogSettings::ReadString(const QString& section, const QString& key, const QString& fallback) const {
  QString current;
  for (const QString& line : ReadLines(path_)) {
    const QString s = SectionOf(line);
    if (!s.isNull()) {
      current = s;
      continue;
    }
    // The first match wins, so a duplicate key later in the file is never read. The value is
    // everything after the first '=', trimmed, so "Email = a=b " reads "a=b".
    if (Same(current, section) && Same(KeyOf(line), key)) return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
  }
  return fallback;
}

int TDialogSettings::ReadInt(const QString& section, const QString& key, int fallback) const {
  bool ok = false;
  // A missing key reads as an empty string, which toInt rejects, so a missing key, "abc" and "12x"
  // all give the fallback.
  const int value = ReadString(section, key).toInt(&ok, 10);
  return ok ? value : fallback;
}

bool TDialogSettings::WriteString(const QString& section, const QString& key, const QString& value) const {
  QStringList lines = ReadLines(path_);
  const QString entry = key + QLatin1Char('=') + value;
  QString current;
  qsizetype sectionEnd = -1;  // the line after the last of the section's lines
  bool done = false;
  for (qsizetype i = 0; i < lines.size() && !done; ++i) {
    const QString s = SectionOf(lines[i]);
    if (!s.isNull()) {
      current = s;
      // sectionEnd starts just after the header, so an entry for an empty section lands right
      // below it. A later header of the same name moves sectionEnd there.
      if (Same(current, section)) sectionEnd = i + 1;
      continue;
    }
    if (!Same(current, section)) continue;
    if (Same(KeyOf(lines[i]), key)) {
      lines[i] = entry;
      done = true;
    } else if (!lines[i].trimmed().isEmpty()) {
      // Blank lines do not move sectionEnd, so a new key goes after the section's last content
      // line and before the blank line that separates it from the next header.
      sectionEnd = i + 1;
    }
  }
  if (!done) {
    if (sectionEnd < 0) {
      // A blank line is added to separate the new section from the text above it. An empty file
      // starts straight with the header.
      if (!lines.isEmpty() && !lines.last().trimmed().isEmpty()) lines << QString();
      lines << QLatin1Char('[') + section + QLatin1Char(']') << entry;
    } else {
      lines.insert(sectionEnd, entry);
    }
  }
  QSaveFile file(path_);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Lines are always written with CR LF, plus a final CR LF, whatever line ends the file had.
  // QSaveFile replaces the file only on commit, so a failed write leaves the old file in place.
  file.write(lines.join(QLatin1String("\r\n")).toUtf8());
  file.write("\r\n");
  return file.commit();
}

bool TDialogSettings::WriteInt(const QString& section, const QString& key, int value) const {
  return WriteString(section, key, QString::number(value));
}

}  // namespace dz
