// Text at the boundary between the dialog's commands and Qt: the commands speak 8-bit Latin-1
// with CR LF line ends, Qt speaks QString with LF.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace zentrik::qt {

inline QString from_latin1(std::string_view text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

/// Characters beyond Latin-1 become '?'.
inline std::string to_latin1(const QString& text) {
  const QByteArray bytes = text.toLatin1();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

/// A text with CR LF line ends as a widget shows it: every CR that comes before an LF is left out
/// (a text document would take the CR for a line break of its own).
inline QString display_text(std::string_view text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += QChar(static_cast<unsigned char>(text[i]));
  }
  return out;
}

/// The inverse of display_text: every LF goes back to CR LF.
inline std::string crlf_text(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()) + 64);
  for (QChar c : text) {
    if (c == u'\n') out += '\r';
    const char16_t u = c.unicode();
    out += u < 0x100 ? static_cast<char>(u) : '?';
  }
  return out;
}

}  // namespace zentrik::qt
