// The viewer's one bridge from the rows' wide text to Qt's strings and to UTF-8.
// Header only; any thread.
#pragma once

#include <QString>

#include <string>

namespace wl::viewer {

inline QString ToQ(const std::wstring& text) {
    return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string Utf8(const std::wstring& text) { return ToQ(text).toStdString(); }

}  // namespace wl::viewer
